#include "host_app.h"

// The table compiled in; the benchmarks build the same program over a one-document table to
// measure what the client's table weighs.
#ifndef CORVALIN_HOST_TABLE
#define CORVALIN_HOST_TABLE corvalin_client_assets
#endif

extern const corvalin::host::AssetTable CORVALIN_HOST_TABLE;

int main(int argc, char** argv) {
  corvalin::host::gtk::HostOptions options;
  options.assets = &CORVALIN_HOST_TABLE;
  return corvalin::host::gtk::run(argc, argv, options);
}
