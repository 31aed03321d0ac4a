#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "post_office.hpp"

namespace corvalin {
namespace {

// Relayed frames are written by hand; clients and tests compare them with what the JSON library
// writes, so every escape has to come out the same.
TEST(FrameText, JsonStringsMatchTheLibrarysEscaping) {
  const std::string cases[] = {
      "",
      "plain ascii",
      "quote \" and backslash \\ and slash /",
      "\b\f\n\r\t",
      std::string("nul \0 inside", 12),
      "\x01\x1f\x7f",
      "-----BEGIN PGP MESSAGE-----\n\nwcFMA0x\n=abcd\n-----END PGP MESSAGE-----\n",
      "Příliš žluťoučký kůň 🐎",
  };
  for (const auto& value : cases) {
    std::string out;
    append_json_string(out, value);
    EXPECT_EQ(out, nlohmann::json(value).dump()) << value;
    EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), value);
  }
}

}  // namespace
}  // namespace corvalin
