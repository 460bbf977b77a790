// What one extraction carries down every route: the caller's path buffer,
// the nesting level, and the settings that choose among behaviours.
#ifndef DOVRA_CONTEXT_H
#define DOVRA_CONTEXT_H

struct HostStream;

// Behaviours beyond the library's contract live here, off by default.
// dovramain passes default_settings(); the command builds its own.
struct Settings {
};

struct CallContext {
    char *output_path;        // the caller's OutputPath buffer
    int level;                // dispatches open above the current one
    const Settings *settings;
};

const Settings &default_settings();

// One message from `stream` into the directory `output_path` names.
void extract_message(HostStream *stream, char *output_path, const Settings &settings);

#endif
