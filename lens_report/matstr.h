// Matrix text of the calibration report: "[[a,b,c];[d,e,f]]", each value as
// a default-configured output stream writes it (%g, precision 6).
#pragma once

#include <locale>
#include <sstream>
#include <string>

template <typename T>
std::string matstr(int rows, int cols, const T* values)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << '[';
    for (int r = 0; r < rows; ++r) {
        if (r != 0)
            text << ';';
        text << '[';
        for (int c = 0; c < cols; ++c) {
            if (c != 0)
                text << ',';
            text << values[r * cols + c];
        }
        text << ']';
    }
    text << ']';
    return text.str();
}
