// The list-file walker over any bytes, against a plain re-derivation of the rows from the same
// bytes: the rows are exactly the CR-ended pieces before the first piece that is not, in the
// text before the first zero byte; none holds LF or is longer than its piece.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/list/ListFile.h"

namespace {

void Fail(const char* what, std::size_t row) {
    std::fprintf(stderr, "row %zu: %s\n", row, what);
    std::abort();
}

struct Piece {
    std::size_t begin;
    std::size_t length;
};

// The text up to its first zero byte, cut into the maximal runs of bytes other than LF, up to
// and without the first that does not end in CR.
std::vector<Piece> CrEndedPieces(const std::string& bytes) {
    const std::string text = bytes.substr(0, bytes.find('\0'));
    std::vector<Piece> pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\n') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && text[j] != '\n') {
            ++j;
        }
        if (text[j - 1] != '\r') {
            break;
        }
        pieces.push_back({i, j - i});
        i = j;
    }
    return pieces;
}

// The piece less its final CR, every TAB before its first CR a space.
std::string RowOf(const std::string& bytes, const Piece& piece) {
    std::string row = bytes.substr(piece.begin, piece.length - 1);
    const std::size_t firstCr = row.find('\r');
    for (std::size_t i = 0; i < row.size() && i < firstCr; ++i) {
        if (row[i] == '\t') {
            row[i] = ' ';
        }
    }
    return row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string original(reinterpret_cast<const char*>(data), size);
    // A buffer of exactly the input's size, so that the sanitizer sees any read past it.
    std::vector<char> buffer(original.begin(), original.end());
    const char* const first = buffer.data();
    const std::size_t textEnd =
        original.find('\0') == std::string::npos ? size : original.find('\0');
    std::vector<std::string_view> rows;
    WalkListLines(std::span<char>(buffer), [&](std::string_view row) { rows.push_back(row); });

    const std::vector<Piece> pieces = CrEndedPieces(original);
    if (rows.size() != pieces.size()) {
        Fail("the walk and the plain re-derivation found different numbers of rows",
             std::min(rows.size(), pieces.size()));
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string_view row = rows[i];
        if (row.find('\n') != std::string_view::npos) {
            Fail("holds LF", i);
        }
        if (row.size() >= pieces[i].length) {
            Fail("is not shorter than its piece", i);
        }
        if (row.data() < first || row.data() + row.size() > first + textEnd) {
            Fail("lies outside the text before the first zero byte", i);
        }
        if (row != RowOf(original, pieces[i])) {
            Fail("differs from the piece it should come from", i);
        }
    }
    return 0;
}
