// Published test vectors kept as data: a small reader of the tests' `.vec` files.
//
// The format, one file per source:
//   # FIPS 197, appendix C: example vectors          <- the first line names the source
//   # further comment lines                           <- a line starting with '#' is a comment
//   [AES-128]                                         <- a group; vectors below belong to it
//   Key = 000102030405060708090a0b0c0d0e0f            <- name = value
//   Out = 69c4e0d86a7b0430
//         d8cdb78070b4c55a                            <- an indented line continues the value,
//                                                        joined without a blank
//                                                     <- a blank line ends the vector
// A vector also ends at the next group and at the end of the file. Values are
// text; Hex() reads them as hex digits (blanks between them are skipped).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "testbed/support/VFTestTools.h"

namespace VFTest {

struct Vector {
    std::string file;  // the file's name, for messages
    std::string group; // the group it stands in ("" before the first one)
    int line = 0;      // the line it starts on
    std::vector<std::pair<std::string, std::string>> fields;

    bool Has(const std::string& name) const { return Find(name) != nullptr; }

    // The value of a field; a missing field is recorded as a failure of the
    // running test and reads as empty.
    std::string Text(const std::string& name) const
    {
        const std::string* value = Find(name);
        if (value == nullptr) {
            ADD_FAILURE() << Where() << ": no field " << name;
            return {};
        }
        return *value;
    }
    Bytes Hex(const std::string& name) const { return FromHex(Text(name)); }
    unsigned long Number(const std::string& name) const { return std::strtoul(Text(name).c_str(), nullptr, 0); }

    // "file:line [group]", for test messages.
    std::string Where() const { return file + ":" + std::to_string(line) + (group.empty() ? "" : " [" + group + "]"); }

private:
    const std::string* Find(const std::string& name) const
    {
        for (const auto& field : fields) {
            if (field.first == name) return &field.second;
        }
        return nullptr;
    }
};

struct VectorFile {
    std::string name;                // the file's name
    std::string source;              // the first line, without its '#'
    std::vector<Vector> vectors;     // in file order
    std::vector<std::string> errors; // "name:line: what", empty for a sound file

    // The vectors of one group, in file order.
    std::vector<Vector> Group(const std::string& group) const
    {
        std::vector<Vector> out;
        for (const Vector& v : vectors) {
            if (v.group == group) out.push_back(v);
        }
        return out;
    }
};

namespace detail {

inline std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

} // namespace detail

// Reads vectors from the text of a file called `name`. Problems (no source
// line, a line that is neither comment, group, field nor continuation, a field
// named twice in one vector) go to `errors` with their line numbers.
inline VectorFile ParseVectors(const std::string& text, const std::string& name)
{
    VectorFile file;
    file.name = name;
    std::string group;
    Vector current;
    bool open = false;
    auto error = [&](int line, const std::string& what) {
        file.errors.push_back(name + ":" + std::to_string(line) + ": " + what);
    };
    auto close = [&] {
        if (open) file.vectors.push_back(current);
        open = false;
    };
    size_t at = 0;
    int lineNumber = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string raw = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (lineNumber == 1) {
            const std::string first = detail::Trim(raw);
            if (first.size() < 2 || first[0] != '#' || detail::Trim(first.substr(1)).empty()) {
                error(1, "the first line must be a comment naming the source");
            } else {
                file.source = detail::Trim(first.substr(1));
            }
            continue;
        }
        const std::string line = detail::Trim(raw);
        if (line.empty()) {
            close();
            continue;
        }
        if (line[0] == '#') continue;
        if (line.front() == '[') {
            close();
            if (line.back() != ']' || line.size() < 3) {
                error(lineNumber, "a group is written [name]");
                continue;
            }
            group = detail::Trim(line.substr(1, line.size() - 2));
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(raw[0]))) {
            if (!open || current.fields.empty()) {
                error(lineNumber, "an indented line continues a value, but none comes before it");
            } else {
                current.fields.back().second += line;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || detail::Trim(line.substr(0, eq)).empty()) {
            error(lineNumber, "expected name = value");
            continue;
        }
        const std::string field = detail::Trim(line.substr(0, eq));
        if (!open) {
            current = Vector{};
            current.file = name;
            current.group = group;
            current.line = lineNumber;
            open = true;
        }
        for (const auto& existing : current.fields) {
            if (existing.first == field) error(lineNumber, "field " + field + " given twice in one vector");
        }
        current.fields.emplace_back(field, detail::Trim(line.substr(eq + 1)));
    }
    close();
    return file;
}

// Reads the vector file at `path`; a file that cannot be read or has errors
// fails the running test (each error is reported).
inline VectorFile ReadVectors(const std::string& path)
{
    const Bytes bytes = ReadFile(path);
    const std::string name = path.substr(path.find_last_of('/') + 1);
    if (bytes.empty()) {
        ADD_FAILURE() << path << ": no vectors (missing or empty file)";
        return VectorFile{name, "", {}, {name + ": missing or empty"}};
    }
    VectorFile file = ParseVectors(std::string(bytes.begin(), bytes.end()), name);
    for (const std::string& e : file.errors) ADD_FAILURE() << e;
    return file;
}

} // namespace VFTest
