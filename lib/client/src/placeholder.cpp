// The client library's sources live beside this file.
namespace tuq::client {}
