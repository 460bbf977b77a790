// A message whose first line ends in CR LF (saved on Windows, captured from
// SMTP) is handed to the library with LF line ends, the local form of MIME's
// canonical text: a carriage return directly before a line feed is dropped.
// Other carriage returns, and every byte of a message whose first line ends
// in a bare LF, pass unchanged.
#ifndef DOVRA_TOOL_LINE_ENDS_H
#define DOVRA_TOOL_LINE_ENDS_H

#include <cstddef>
#include <vector>

class LineEnds {
public:
    // Reads at most `size` bytes into `dest`; fewer only at the end.
    typedef size_t (*Source)(void *data, unsigned char *dest, size_t size);

    // Starts a new message; `enabled` false passes every byte as it is.
    void begin(bool enabled);
    // Fills dest[0, size) with presented bytes from `source`; 0 at the end.
    size_t read(Source source, void *data, unsigned char *dest, size_t size);

private:
    enum class Mode { undecided, crlf, lf };
    Mode mode_ = Mode::lf;
    std::vector<unsigned char> raw_; // bytes read but not yet presented
    size_t pos_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
};

#endif
