// What a person reads when the local database fails: for the causes people
// meet, what happened and what to do, the library's words in brackets after,
// behind the Part's "本地库出错：".
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tuq/store/error.hpp"
#include "tuq/store/store.hpp"

namespace tuq::store {
namespace {

TEST(StoreErrorTexts, SqliteCauses) {
  struct Case {
    int code;
    const char* library;
    const char* said;
  };
  const Case cases[] = {
      {SQLITE_FULL, "database or disk is full",
       "磁盘满了，本地库写不进去，这次的改动没有保存。请腾出一些磁盘空间后再试"},
      {SQLITE_READONLY, "attempt to write a readonly database",
       "本地库只能读、不能写，这次的改动没有保存。请检查数据目录和 tuq.db "
       "是否可写（磁盘是不是只读挂载的）"},
      {SQLITE_READONLY_DIRECTORY, "attempt to write a readonly database",
       "本地库只能读、不能写，这次的改动没有保存。请检查数据目录和 tuq.db "
       "是否可写（磁盘是不是只读挂载的）"},
      {SQLITE_BUSY, "database is locked",
       "本地库正被占用，这次没能办成。请稍后再试；一直这样时，请关掉同时在用这个数据目录的其他程"
       "序"},
      {SQLITE_CORRUPT, "database disk image is malformed",
       "本地库文件已经损坏。请先别再改动，从备份恢复 tuq.db；已经同步到服务器的条目，"
       "重新登录后还能取回"},
      {SQLITE_NOTADB, "file is not a database",
       "本地库文件已经损坏。请先别再改动，从备份恢复 tuq.db；已经同步到服务器的条目，"
       "重新登录后还能取回"},
      {SQLITE_IOERR_WRITE, "disk I/O error",
       "读写本地库文件时出了错（磁盘或文件系统有问题）。请检查磁盘后再试"},
      {SQLITE_CANTOPEN, "unable to open database file",
       "打不开本地库文件。请检查数据目录是否存在、能不能读写"},
      {SQLITE_NOMEM, "out of memory", "内存不够，本地库的这一步没能完成。关掉一些别的程序后再试"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StoreError::sqlite(c.code, c.library).display(),
              std::string("本地库出错：") + c.said + "（" + c.library + "）")
        << c.library;
  }
  // A cause not listed (a broken constraint is this program's fault, not the
  // person's) keeps the library's words alone.
  EXPECT_EQ(StoreError::sqlite(SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: x").display(),
            "本地库出错：UNIQUE constraint failed: x");
}

TEST(StoreErrorTexts, AFileThatIsNoDatabase) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("tuq-not-a-db-" + std::to_string(::getpid()) + ".db");
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(4096, 'x');
  }
  auto opened = Store::open(path.string());
  std::filesystem::remove(path);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(
      opened.error().display(),
      "本地库出错：本地库文件已经损坏。请先别再改动，从备份恢复 tuq.db；已经同步到服务器的条目，"
      "重新登录后还能取回（file is not a database）");
}

}  // namespace
}  // namespace tuq::store
