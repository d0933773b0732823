#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

// Reading an address list file: the file read whole into one buffer, then cut into CR LF lines
// inside that buffer.
//
// Threading contract: no shared state. A ListFileBuffer belongs to whoever holds it; the
// functions may run on any thread, each over its own buffer.

// A file's bytes followed by one zero byte. Releases them when it goes.
class ListFileBuffer {
public:
    // The bytes read, without the zero byte after them.
    std::span<char> Bytes() const { return {bytes_.get(), size_}; }

private:
    friend ListFileBuffer ReadListFile(const std::string& path);
    ListFileBuffer(std::unique_ptr<char[]> bytes, std::size_t size)
        : bytes_(std::move(bytes)), size_(size) {}

    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

// Reads the regular file at path whole. Any failure, a file of 2^31 - 1 bytes or more
// among them, throws Exception "Unable to open file!".
ListFileBuffer ReadListFile(const std::string& path);

namespace list_file_detail {
// The first byte of value b in [from, to), or to.
inline char* Find(char* from, char* to, char b) {
    void* found = std::memchr(from, b, static_cast<std::size_t>(to - from));
    return found ? static_cast<char*>(found) : to;
}
}  // namespace list_file_detail

// Calls onLine(std::string_view rowText) for each line of a list text, in order, and returns at
// the end of the list: the text ends at the first zero byte or at the end of bytes; pieces are
// the maximal runs of bytes other than LF; the first piece that does not end in CR ends the
// list. A line's row text is its piece less the final CR, with every TAB before the piece's
// first CR made a space; the views point into bytes, which the walk changes in place.
template <class OnLine>
void WalkListLines(std::span<char> bytes, OnLine&& onLine) {
    using list_file_detail::Find;
    if (bytes.empty()) {
        return;
    }
    char* at = bytes.data();
    char* const end = Find(at, at + bytes.size(), '\0');
    // TABs are rare: looked for once over the text, not in every line.
    char* tab = Find(at, end, '\t');
    while (true) {
        while (at != end && *at == '\n') {
            ++at;
        }
        if (at == end) {
            return;
        }
        char* const pieceEnd = Find(at, end, '\n');
        if (pieceEnd[-1] != '\r') {
            return;
        }
        if (tab < pieceEnd) {
            char* const firstCr = Find(at, pieceEnd, '\r');
            for (; tab < firstCr; ++tab) {
                if (*tab == '\t') {
                    *tab = ' ';
                }
            }
            tab = Find(pieceEnd, end, '\t');
        }
        onLine(std::string_view(at, static_cast<std::size_t>(pieceEnd - 1 - at)));
        at = pieceEnd;
    }
}
