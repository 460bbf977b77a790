// Which files the command writes: --parts, --type, --name and -a. Within
// one option any pattern given may match; every option given must.
#ifndef DOVRA_TOOL_CHOOSE_H
#define DOVRA_TOOL_CHOOSE_H

#include "embed/embed.h"

#include <string>
#include <vector>

struct Choice {
    std::vector<std::string> parts; // part numbers; a part chooses the parts below it too
    std::vector<std::string> types; // globs over the content type ("image/*"), any case
    std::vector<std::string> names; // globs over the file name a part gives, any case
    bool attachments = false;       // -a: parts that are attachments by their Content-Disposition
    bool exact_parts = false;       // `cat`: only the parts named, not those below them

    bool any() const { return !parts.empty() || !types.empty() || !names.empty() || attachments; }
};

// Whether a file is chosen: by the name its part gives (null: none), its
// type, its part number and its part's disposition. An attachment is a
// part whose disposition says so, or one that gives a file name and does
// not say "inline" (as mail readers tell attachments).
bool choice_keeps(const Choice &choice, const char *name, const char *type, const char *part,
                  PartDisposition disposition);

// Glob matching, ASCII case folded: '*' any run, '?' any byte, [abc] and
// [a-z] (with '!' or '^' first: any other byte); '\' takes the next byte
// as it is.
bool glob_match(const char *pattern, const char *text);

// "1.2,3": false when an entry is not a part number.
bool take_part_list(const std::string &list, std::vector<std::string> &parts);

#endif
