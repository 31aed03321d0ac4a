#include "host_app.h"

extern const corvalin::host::AssetTable corvalin_client_assets;

int main(int argc, char** argv) {
  corvalin::host::gtk::HostOptions options;
  options.assets = &corvalin_client_assets;
  return corvalin::host::gtk::run(argc, argv, options);
}
