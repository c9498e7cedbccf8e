// Test helper: the form every key-list item has, fourteen upper-case hexadecimal digits.
#pragma once

#include <algorithm>
#include <string>

inline bool IsItemForm(const std::string& s) {
    return s.size() == 14 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
}
