#pragma once
// The fake server's data file: a SQLite database with a table each for the
// accounts, their records, the devices and the tokens. The server serves from
// memory; after a change it hands its data to `DataFile::save`, which writes
// in one transaction only the rows that differ from what the file holds: a
// push writes the records it stored, never the whole set. The small tables
// (accounts, devices, tokens) are compared with the copy last written; the
// records are told apart by the change notes of `RecordTable`.

#include <memory>
#include <string>

#include "fake_server_data.hpp"

namespace tuq::test::fake {

class DataFile {
 public:
  // Opens the file at `path` and reads it into `out`. A missing file is
  // created empty; a JSON data file of earlier builds is carried over into a
  // database in its place (built beside it, then renamed over it, so that a
  // crash leaves the one or the other); a file that is neither, or a damaged
  // database, fails with `error` and is left as it was.
  static std::unique_ptr<DataFile> open(const std::string& path, ServerData& out,
                                        std::string& error);
  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Writes what changed in `data` since the last save or load; nothing at all
  // when nothing did. On failure nothing of it is written, and `data` is read
  // back from the file so that memory never holds what a restart would lose.
  bool save(ServerData& data, std::string& error);

  struct Impl;

 private:
  explicit DataFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tuq::test::fake
