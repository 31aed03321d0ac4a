// Build-time generator of an asset table: walks a directory, compresses every file with Brotli,
// hashes every script for the content security policy, finds a perfect hash over the keys and
// writes it all as one C++ source file defining a corvalin::host::AssetTable.
//
//   corvalin-asset-table --root DIR --output FILE.cpp --symbol NAME [--quality 0..11]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "brotli.h"
#include "perfect_hash.h"
#include "policy.h"

namespace fs = std::filesystem;
using namespace corvalin::host;

namespace {

struct Options {
  fs::path root;
  fs::path output;
  std::string symbol;
  int quality = 9;
};

struct Asset {
  std::string key;
  std::string compressed;
  std::size_t original_size = 0;
};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "corvalin-asset-table: " << message << "\n";
  std::exit(1);
}

bool valid_identifier(const std::string& s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

Options parse_arguments(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) fail("option " + arg + " needs a value");
    std::string value = argv[++i];
    if (arg == "--root") {
      o.root = value;
    } else if (arg == "--output") {
      o.output = value;
    } else if (arg == "--symbol") {
      o.symbol = value;
    } else if (arg == "--quality") {
      try {
        o.quality = std::stoi(value);
      } catch (const std::exception&) {
        o.quality = -1;
      }
      if (o.quality < 0 || o.quality > 11) fail("--quality must be a number from 0 to 11");
    } else {
      fail("unknown option " + arg);
    }
  }
  if (o.root.empty() || o.output.empty() || o.symbol.empty()) {
    fail("usage: corvalin-asset-table --root DIR --output FILE.cpp --symbol NAME [--quality N]");
  }
  if (!valid_identifier(o.symbol)) fail("--symbol must be a C++ identifier");
  return o;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) fail("cannot read " + path.string());
  return bytes.str();
}

// Every regular file below the root, except hidden files and folders (editor and OS litter).
std::vector<fs::path> collect_files(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec);
  if (ec) fail("cannot read the folder " + root.string() + ": " + ec.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) fail("cannot walk " + root.string() + ": " + ec.message());
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Keys are written with octal escapes for anything outside plain printable ASCII.
std::string cpp_string_literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\' || c == '?' || c < 0x20 || c >= 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void write_bytes(std::ostream& out, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n ";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_arguments(argc, argv);
  if (!fs::is_directory(options.root)) fail(options.root.string() + " is not a folder");
  if (!fs::is_regular_file(options.root / "index.html")) {
    fail("the entry document " + (options.root / "index.html").string() +
         " is missing; the host cannot start without it");
  }

  std::vector<Asset> assets;
  std::vector<std::string> script_hashes;
  std::size_t total_plain = 0, total_compressed = 0;
  for (const fs::path& file : collect_files(options.root)) {
    const std::string relative = fs::relative(file, options.root).generic_string();
    const std::string bytes = read_file(file);
    auto compressed = brotli_compress(bytes, options.quality);
    if (!compressed) fail("Brotli could not compress " + file.string());
    Asset asset{"/" + relative, std::move(*compressed), bytes.size()};
    if (asset.key.ends_with(".js")) script_hashes.push_back(script_hash_source(bytes));
    total_plain += bytes.size();
    total_compressed += asset.compressed.size();
    assets.push_back(std::move(asset));
  }

  std::vector<std::string_view> keys;
  for (const Asset& a : assets) keys.push_back(a.key);
  const auto hash = build_perfect_hash(keys);
  if (!hash) fail("no perfect hash found for these keys");

  // Written beside the target and renamed, so a failed run never leaves half a table behind.
  const fs::path temporary = options.output.string() + ".tmp";
  if (options.output.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(options.output.parent_path(), ec);
    if (ec) fail("cannot create " + options.output.parent_path().string() + ": " + ec.message());
  }
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) fail("cannot write " + temporary.string());
    out << "// Generated by corvalin-asset-table from " << options.root.generic_string()
        << "; do not edit.\n#include <cstdint>\n#include <string_view>\n\n"
        << "#include \"asset_table.h\"\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
      out << "// " << cpp_string_literal(assets[i].key) << ", " << assets[i].original_size
          << " bytes\nalignas(8) const unsigned char data_" << i << "[] = {";
      write_bytes(out, assets[i].compressed);
      out << "\n};\n\n";
    }
    out << "const corvalin::host::AssetEntry entries[] = {\n";
    for (std::size_t slot : hash->slot_to_key) {
      const Asset& a = assets[slot];
      out << "    {" << cpp_string_literal(a.key) << ", " << a.key.size() << ", data_" << slot
          << ", " << a.compressed.size() << "},\n";
    }
    out << "};\n\nconst std::uint32_t displacements[][2] = {\n";
    for (const auto& pair : hash->displacements) {
      out << "    {" << pair[0] << ", " << pair[1] << "},\n";
    }
    out << "};\n\n";
    if (script_hashes.empty()) {
      out << "const std::string_view* const script_hashes = nullptr;\n";
    } else {
      out << "const std::string_view script_hashes[] = {\n";
      for (const std::string& h : script_hashes) out << "    " << cpp_string_literal(h) << ",\n";
      out << "};\n";
    }
    out << "\n}  // namespace\n\nextern const corvalin::host::AssetTable " << options.symbol
        << ";\nconst corvalin::host::AssetTable " << options.symbol << " = {\n    entries, "
        << assets.size() << ", displacements, " << hash->displacements.size() << ", "
        << hash->seed << "ULL, script_hashes, " << script_hashes.size() << ",\n};\n";
    out.flush();
    if (!out) fail("cannot write " + temporary.string());
  }
  std::error_code ec;
  fs::rename(temporary, options.output, ec);
  if (ec) fail("cannot move " + temporary.string() + " to " + options.output.string());

  std::cout << "asset table " << options.symbol << ": embedded " << assets.size()
            << " entries from " << options.root.generic_string() << " (" << total_plain
            << " bytes, " << total_compressed << " compressed at quality " << options.quality
            << "), " << script_hashes.size() << " script hashes\n";
  return 0;
}
