#pragma once
// The points a connection passes on its way up and down, in order. A test
// hook in AppState is called at each; the program itself sets none.

namespace vantrel {

enum class LifecycleStep {
  PortsFreed,              // the connect found (or made) both ports free
  EngineConfigWritten,     // the engine configuration is on disk
  EngineStarted,           // the engine process runs; its ports may not answer yet
  PortsReady,              // both ports answered
  ProxySnapshotPersisted,  // the user's values are on disk (write-ahead)
  ProxyFlagWritten,        // the flag is on disk; the proxy writes come next
  ProxySwitchedOn,         // the connect pointed the proxy at the engine
  RunningStored,           // status Running stored; last-connection.json comes next
  Connected,               // status Running stored, last-connection.json written
  StopTaken,               // conn_stop took the connection from its monitor
  StopEngineEnded,         // conn_stop ended the engine
};

}  // namespace vantrel
