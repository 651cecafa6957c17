// Copying and joining 8-bit strings inside fixed buffers without overrunning
// them: a result that would not fit leaves the buffer as it was and reports
// false.
#pragma once
#include <stddef.h>
#include <string.h>

inline bool CopyText(char* buffer, size_t capacity, const char* text)
{
    size_t length = strlen(text);
    if (length >= capacity)
        return false;
    memcpy(buffer, text, length + 1);
    return true;
}

inline bool AppendText(char* buffer, size_t capacity, const char* text)
{
    size_t used = strlen(buffer);
    size_t length = strlen(text);
    if (used + length >= capacity)
        return false;
    memcpy(buffer + used, text, length + 1);
    return true;
}

// AppendBackslash with room for it: false when a needed backslash would not fit.
inline bool AppendBackslashWithin(char* buffer, size_t capacity)
{
    size_t used = strlen(buffer);
    if (used == 0 || buffer[used - 1] == '\\')
        return true;
    return AppendText(buffer, capacity, "\\");
}
