#pragma once
// The SQLite settings of the simulated devices' files. A simulated device
// dies only by an exception that unwinds its transactions and closes its
// connection, and every device has its file to itself: the locks, the
// journal file and the flushes that guard a real file against other
// processes and power loss only cost time here. Every connection the
// process opens for writing from then on holds its file locked for as long
// as it is open, keeps its rollback journal in memory and leaves the
// flushing to the system. A device restarted after a kill still reads its
// file anew from disk.

namespace tuq::sim {

// Safe to call many times and from several threads.
void use_simulation_sqlite_settings();

}  // namespace tuq::sim
