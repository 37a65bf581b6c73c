#pragma once

#include "store/file_identity.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace navoki {

namespace detail {
template <typename Index>
struct SortItem {
    std::uint64_t key;  // 8 bytes of the record's key at the current depth
    Index start;        // the record's first byte, clamped
    Index record;
};
}  // namespace detail

// Sorts the lines of a work file by fixed byte windows: the file is loaded as
// bytes, cut into records at every line feed, the record numbers are ordered
// by their key windows (ties by record number, so the sort is stable) and the
// records are rebuilt as lines without their line ends.
//
// Buffer positions count from 1: position p is SortBuffer[p - 1]. The tables
// of record numbers, places and keys keep slot 0 unused, so RecordStart[k] is
// record k's start and RecordOrder[p] the record at place p. SortedLines
// counts from 0.
//
// A key window may reach outside the loaded bytes (past the end of the file,
// or before it with a negative key start); those positions read as zero.
class RecordSortEngine {
public:
    RecordSortEngine();

    std::string SortBuffer;  // exactly the loaded bytes
    std::int64_t RecordCount = 0;
    std::vector<std::int64_t> RecordStart;  // buffer position of each record's first byte
    std::vector<std::int64_t> RecordOrder;  // a record number per place
    int SortKeyCount = 0;
    std::vector<int> SortKeyLength;  // > 0 ascending, < 0 descending, the magnitude wide
    std::vector<int> SortKeyStart;   // offset from the record's first byte (0 = that byte)
    // Views into SortBuffer: valid until the next ReadRecord, which empties
    // the table; GetSortData fills exactly RecordCount slots.
    std::vector<std::string_view> SortedLines;

    // The texts that GetSortKey converts into the key tables.
    std::string SortKeyLengthText;
    std::string SortKeyStartText;

    // Loads the work file up to its physical end or its first Ctrl-Z and cuts
    // it into records, each ending with (and including) a line feed. Bytes
    // after the last line feed belong to no record. Throws IoError; the tables
    // are then unchanged.
    void ReadRecord(const std::string& workPath);

    // The bytes just written as the work file at `workPath`, with what
    // identifies that file: the next ReadRecord of that path takes them
    // instead of reading the file back, as long as the file is still the
    // one written.
    void offerWorkFile(const std::string& workPath, std::string bytes, const FileIdentity& written);
    // Whether the last ReadRecord took the offered bytes.
    bool tookOfferedBytes() const { return tookOffered_; }

    // One key: the first 100 bytes of each record, ascending.
    void GetSortKey();

    // Puts RecordOrder[1..RecordCount] into sorted order. Throws
    // std::invalid_argument for a key table with a count below 1 or a length
    // of 0, and std::out_of_range for record numbers or counts that the
    // tables do not hold; nothing is moved then.
    void Sortting();

    // SortedLines[p - 1] := the record at place p, through its line feed,
    // less its last two bytes (its CR LF). A start outside the loaded bytes,
    // which only a table set by hand can hold, gives an empty line. Throws
    // std::out_of_range like Sortting.
    void GetSortData();

    // The four steps in their order: ReadRecord of the work file at
    // `workPath`, GetSortKey, Sortting, GetSortData.
    void run(const std::string& workPath);

    // The sort order: true when record a comes before record b. Both must be
    // record numbers that RecordStart holds.
    bool sortsBefore(std::int64_t a, std::int64_t b) const;

    std::int64_t loadedBytes() const { return static_cast<std::int64_t>(SortBuffer.size()); }

private:
    void checkKeys() const;
    void checkRecords() const;

    // Working space of Sortting, kept so that later sorts reuse its memory;
    // the narrow one serves every work file below 4 GB.
    std::vector<detail::SortItem<std::uint32_t>> narrowItems_;
    std::vector<detail::SortItem<std::int64_t>> wideItems_;

    void loadRecords();

    std::string offeredPath_;
    std::string offeredBytes_;
    FileIdentity offeredIdentity_;
    bool tookOffered_ = false;
};

}  // namespace navoki
