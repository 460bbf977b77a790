// RFC 2231 parameter values, decoded to UTF-8.
#ifndef DOVRA_RFC2231_H
#define DOVRA_RFC2231_H

// What one header says of parameter `attr`, decoded: its RFC 2231 value
// (the unsectioned "attr*", else sections 0, 1, ... to the first missing),
// or when there is none or it does not decode its plain value with RFC 2047
// words decoded; a value that does not decode stays as written when there
// is no plain one. A new string from checked_alloc, or null.
//
// From the text of a field (its parameters after the first ";").
char *rfc2231_field_param(const char *field, const char *attr);
// From Content-Type entries as content_type_parse cut them.
char *rfc2231_entries_param(char **entries, const char *attr);

#endif
