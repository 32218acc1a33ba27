// The credentials store's start-up: options, argument file, configuration and environment, every component
// built in a fixed order, the routes, the background jobs, the agent core's readiness report, then serving
// until the listener fails or a stop signal arrives.
//
//   int main(int argc, char** argv) { return keshlin::app::Main(argc, argv); }
#pragma once

namespace keshlin::app {

// The process's exit code: 0 after --version, --lookup, the mode "upgrade" and an orderly stop; 1 after
// any failure, which is one ERROR line.
int Main(int argc, char** argv);

}  // namespace keshlin::app
