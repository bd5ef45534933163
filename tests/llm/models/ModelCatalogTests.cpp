/*
 * Pins down how model repositories and files are addressed and described: URLs built from a base,
 * the JSON manifest that lists a repository's files, and the checks on names. Decoding is strict
 * about types, ranges and missing fields but ignores unknown keys, and a refusal comes with a
 * reason. The name checks accept plain file names and two-part identifiers, and refuse separators
 * and dot forms that could lead out of a folder.
 */
#include <gtest/gtest.h>

#include "llm/models/ModelCatalog.h"

namespace brevanto::llm {
namespace {

using ModelCatalog::Manifest;

TEST(ModelCatalogTest, UrlsJoinTheirPartsAsTheyAre) {
  EXPECT_TRUE(ModelCatalog::baseURL.starts_with("https://"));
  EXPECT_FALSE(ModelCatalog::baseURL.ends_with("/"));
  const std::string base(ModelCatalog::baseURL);
  EXPECT_EQ(ModelCatalog::manifestURL(base, "mlx-community/Qwen3.5-0.8B-4bit"),
            base + "/mlx-community/Qwen3.5-0.8B-4bit/manifest.json");
  EXPECT_EQ(ModelCatalog::fileURL(base, "mlx-community/Qwen3.5-0.8B-4bit", "config.json"),
            base + "/mlx-community/Qwen3.5-0.8B-4bit/config.json");
  // The parts are joined without tidying, so a base that ends in a slash gives two in a row. That
  // is why baseURL must not end in one.
  EXPECT_EQ(ModelCatalog::manifestURL("http://127.0.0.1:9/", "a/b"), "http://127.0.0.1:9//a/b/manifest.json");
  EXPECT_EQ(ModelCatalog::manifestURL("not a url", "a/b"), std::nullopt);
}

TEST(ModelCatalogTest, DecodesManifests) {
  // The unknown keys "extra" and "x" are skipped and do not come back in encode(). The hash text
  // keeps its case.
  const auto manifest = Manifest::decode(
      R"({"repo":"a/b","extra":1,"files":[{"name":"config.json","size":12,"sha256":"AB","x":0},)"
      R"({"name":"m.safetensors","size":30,"sha256":"cd"}]})");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->repo, "a/b");
  ASSERT_EQ(manifest->files.size(), 2u);
  EXPECT_EQ(manifest->files[0], (Manifest::File{"config.json", 12, "AB"}));
  // 12 + 30, the sum of the sizes listed in the manifest.
  EXPECT_EQ(manifest->totalBytes(), 42);
  EXPECT_EQ(manifest->encode(),
            R"({"repo":"a/b","files":[{"name":"config.json","size":12,"sha256":"AB"},)"
            R"({"name":"m.safetensors","size":30,"sha256":"cd"}]})");
  EXPECT_EQ(Manifest::decode(manifest->encode()), manifest);

  const auto empty = Manifest::decode(R"({"repo":"a/b","files":[]})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->totalBytes(), 0);
}

TEST(ModelCatalogTest, RefusesDocumentsThatAreNotManifests) {
  const char* documents[] = {
      "",
      "[]",
      "{\"repo\":\"a/b\"",
      R"({"files":[]})",
      R"({"repo":1,"files":[]})",
      R"({"repo":"a/b","files":{}})",
      R"({"repo":"a/b","files":[{"name":"c","size":1}]})",
      R"({"repo":"a/b","files":[{"name":"c","sha256":"x"}]})",
      R"({"repo":"a/b","files":[{"size":1,"sha256":"x"}]})",
      R"({"repo":"a/b","files":[{"name":"c","size":"1","sha256":"x"}]})",
      R"({"repo":"a/b","files":[{"name":"c","size":1.5,"sha256":"x"}]})",
      R"({"repo":"a/b","files":[{"name":"c","size":-1,"sha256":"x"}]})",
      R"({"repo":"a/b","files":[{"name":"c","size":9223372036854775808,"sha256":"x"}]})",
      R"({"repo":"a/b","files":[{"name":"c","size":9223372036854775807,"sha256":"x"},)"
      R"({"name":"d","size":1,"sha256":"x"}]})",
      R"({"repo":"a/b","files":[7]})",
  };
  for (const char* document : documents) {
    std::string why;
    // Among the sizes, 9223372036854775808 is one more than a signed 64-bit integer holds. In the
    // two-file document each size fits, but their total would overflow, so totalBytes() can add up
    // decoded sizes without a check of its own.
    EXPECT_EQ(Manifest::decode(document, &why), std::nullopt) << document;
    EXPECT_FALSE(why.empty()) << document;
  }
}

TEST(ModelCatalogTest, SafeNamesAndIdentifiers) {
  for (const char* name : {"config.json", "model-00001-of-00002.safetensors", "a..b"}) {
    EXPECT_TRUE(ModelCatalog::isSafeFileName(name)) << name;
  }
  // String views are used so that the last name keeps its zero byte: with the explicit length 3 it
  // is seen whole, while a plain C string would end after "a".
  for (std::string_view name : {std::string_view(""), std::string_view("."), std::string_view(".."),
                                std::string_view("a/b"), std::string_view("a\\b"), std::string_view(".hidden"),
                                std::string_view("../x"), std::string_view("/etc"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(ModelCatalog::isSafeFileName(name)) << name;
  }
  EXPECT_TRUE(ModelCatalog::isSafeModelID("mlx-community/Qwen3.5-0.8B-4bit"));
  // An identifier needs exactly one slash with an acceptable name on both sides, so a bare name, a
  // third part and an empty side are all refused.
  for (const char* id : {"model", "a/b/c", "/b", "a/", "../b", "a/..", "a\\b/c", ""}) {
    EXPECT_FALSE(ModelCatalog::isSafeModelID(id)) << id;
  }
}

}  // namespace
}  // namespace brevanto::llm
