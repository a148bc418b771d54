/*
 * Turns store errors into Chinese text for the user. Most kinds put a fixed prefix before the
 * stored message; a schema that is too new is described by its two version numbers instead, and a
 * poisoned lock by a fixed sentence. SQLite result codes go through a separate table of causes and
 * advice, to which the library's own text is added in brackets.
 */
#include "tuq/store/error.hpp"

#include <sqlite3.h>

namespace tuq::store {

std::string StoreError::display() const {
  switch (kind_) {
    case Kind::Sqlite:
      return "本地库出错：" + message_;
    case Kind::Json:
      return "本地库里的 JSON 字段无法解析：" + message_;
    case Kind::Crypto:
      return "解密失败：" + message_;
    case Kind::SchemaTooNew:
      return "本地库的版本（" + std::to_string(found_) + "）比这个客户端认识的（" +
             std::to_string(known_) + "）更新，请升级客户端";
    case Kind::NotFound:
      return "本地库里没有这条记录：" + message_;
    case Kind::Invalid:
      return "数据不合法：" + message_;
    case Kind::Poisoned:
      return "本地库的内部锁坏了（有线程在持锁时 panic）";
  }
  return {};
}

namespace {

std::string_view sqlite_cause(int code) {
  // Extended codes keep the primary code in the low byte: SQLITE_IOERR_READ is 266 (0x10A), which
  // masks to 10, SQLITE_IOERR.
  switch (code & 0xff) {
    case SQLITE_FULL:
      return "磁盘满了，本地库写不进去，这次的改动没有保存。请腾出一些磁盘空间后再试";
    case SQLITE_READONLY:
      return "本地库只能读、不能写，这次的改动没有保存。请检查数据目录和 tuq.db "
             "是否可写（磁盘是不是只读挂载的）";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "本地库正被占用，这次没能办成。请稍后再试；一直这样时，请关掉同时在用这个数据目录的"
             "其他程序";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return "本地库文件已经损坏。请先别再改动，从备份恢复 tuq.db；已经同步到服务器的条目，"
             "重新登录后还能取回";
    case SQLITE_CANTOPEN:
      return "打不开本地库文件。请检查数据目录是否存在、能不能读写";
    case SQLITE_IOERR:
      return "读写本地库文件时出了错（磁盘或文件系统有问题）。请检查磁盘后再试";
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return "没有权限访问本地库文件。请检查数据目录的权限";
    case SQLITE_NOMEM:
      return "内存不够，本地库的这一步没能完成。关掉一些别的程序后再试";
    case SQLITE_TOOBIG:
      return "要写进本地库的数据太大了";
    case SQLITE_ABORT:
      return "本地库的这一步被中止了，改动没有写进去。请再试一次";
    default:
      return {};
  }
}

}  // namespace

std::string StoreError::explain_sqlite(int code, std::string_view library_text) {
  const std::string_view cause = sqlite_cause(code);
  // A code with no entry in the table yields the library's text alone, which may be empty.
  if (cause.empty()) return std::string(library_text);
  std::string text(cause);
  if (!library_text.empty()) {
    text += "（";
    text += library_text;
    text += "）";
  }
  return text;
}

}  // namespace tuq::store
