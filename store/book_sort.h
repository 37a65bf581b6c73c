#pragma once

#include "store/book_writer.h"
#include "store/record_sort.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace navoki {

// The file work of sorting a whole book with the record sort engine. It
// puts every line of the book (the listed ones, then those past the 100th)
// into the work file's bytes, each line followed by CR LF, writes the work
// file and offers those bytes to the engine, so that ReadRecord does not
// read them back. After ReadRecord, GetSortKey, Sortting and GetSortData,
// sorted() gives the book's new content: its lines in the engine's order,
// then `rest` (the bytes from its first Ctrl-Z on).
//
// The lines past the 100th (`keptLines`, as loading kept them) become the
// work file's bytes rather than being copied: in a large book they are
// nearly all of it, and this way they are held once.
class WholeBookSort {
public:
    WholeBookSort(std::span<const std::string> listed, std::string&& keptLines, std::string_view rest,
                  RecordSortEngine& engine, const std::string& workPath);

    // The sorted book; its lines are views into the engine's buffer. Throws
    // IoError(32) when the engine did not sort the bytes written here
    // (another sort replaced the work file meanwhile).
    FileText sorted();

private:
    RecordSortEngine& engine_;
    std::size_t lines_ = 0;
    std::string rest_;
};

}  // namespace navoki
