/*
 * Turns dictionary words and learning events into GVariant values for the bus and back. An encoder
 * fills an array builder and returns a floating value; its decoder walks the same layout with
 * eachChild and copies the texts out before a child is released. The decoders don't check the
 * type, so a value passed in must already have the one its encoder writes. A format string changed
 * on one side must change on the other and in the introspection text.
 */
#include "app/engineexports/DictionaryInterface.h"

#include <chrono>
#include <optional>
#include <string>

namespace brevanto::dictionarybus {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// The cast drops fractions of a second toward zero: 12.9 s after the epoch crosses as 12 and comes
// back as exactly 12.
gint64 unixSeconds(system_clock::time_point when) {
  return std::chrono::duration_cast<seconds>(when.time_since_epoch()).count();
}

system_clock::time_point fromUnixSeconds(gint64 value) {
  return system_clock::time_point(seconds(value));
}

// A GVariant string can't be null, so an absent text crosses as FALSE with a filler, and
// optionalTextOf goes by the flag alone.
GVariant* optionalText(const std::optional<std::string>& text) {
  return g_variant_new("(bs)", static_cast<gboolean>(text.has_value()), text ? text->c_str() : "");
}

std::optional<std::string> optionalTextOf(GVariant* value) {
  gboolean present = FALSE;
  const gchar* text = nullptr;
  g_variant_get(value, "(b&s)", &present, &text);
  if (!present) return std::nullopt;
  return std::string(text);
}

// f only borrows the child: its reference is dropped right after the call, so f must copy whatever
// it keeps.
template <class F>
void eachChild(GVariant* array, F f) {
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  while (GVariant* child = g_variant_iter_next_value(&iter)) {
    f(child);
    g_variant_unref(child);
  }
}

}  // namespace

GVariant* encodeWords(const std::vector<UserDictStore::LearnedWord>& words) {
  GVariantBuilder builder;
  // Naming the full array type up front lets an empty list be built too.
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ssxxb)"));
  for (const auto& word : words) {
    // The call is variadic, so the casts are needed: "x" reads exactly 64 bits and "b" an int.
    g_variant_builder_add(&builder, "(ssxxb)", word.keySeq.c_str(), word.word.c_str(),
                          static_cast<gint64>(word.count), unixSeconds(word.lastUsed),
                          static_cast<gboolean>(word.isManual));
  }
  return g_variant_builder_end(&builder);
}

std::vector<UserDictStore::LearnedWord> decodeWords(GVariant* value) {
  std::vector<UserDictStore::LearnedWord> words;
  eachChild(value, [&](GVariant* child) {
    const gchar* keys = nullptr;
    const gchar* word = nullptr;
    gint64 count = 0;
    gint64 lastUsed = 0;
    gboolean manual = FALSE;
    g_variant_get(child, "(&s&sxxb)", &keys, &word, &count, &lastUsed, &manual);
    words.push_back({keys, word, count, fromUnixSeconds(lastUsed), manual != FALSE});
  });
  return words;
}

GVariant* encodeEvents(const std::vector<UserDictStore::LearningEventRecord>& events) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(xs(bs)(bs)(bs)x)"));
  for (const auto& event : events) {
    g_variant_builder_add_value(
        &builder,
        g_variant_new("(xs@(bs)@(bs)@(bs)x)", static_cast<gint64>(event.id), event.kind.c_str(),
                      optionalText(event.appBundleId), optionalText(event.spanBefore),
                      optionalText(event.spanAfter), unixSeconds(event.createdAt)));
  }
  return g_variant_builder_end(&builder);
}

std::vector<UserDictStore::LearningEventRecord> decodeEvents(GVariant* value) {
  std::vector<UserDictStore::LearningEventRecord> events;
  eachChild(value, [&](GVariant* child) {
    gint64 id = 0;
    const gchar* kind = nullptr;
    GVariant* app = nullptr;
    GVariant* before = nullptr;
    GVariant* after = nullptr;
    gint64 created = 0;
    g_variant_get(child, "(x&s@(bs)@(bs)@(bs)x)", &id, &kind, &app, &before, &after, &created);
    events.push_back({id, kind, optionalTextOf(app), optionalTextOf(before), optionalTextOf(after),
                      fromUnixSeconds(created)});
    // "@(bs)" hands out a new reference for each text, unlike the borrowed "&s" of kind, so all
    // three are released once copied.
    g_variant_unref(app);
    g_variant_unref(before);
    g_variant_unref(after);
  });
  return events;
}

GVariant* encodePairs(const std::vector<UserDictStore::LearnedWord>& words) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ss)"));
  for (const auto& word : words)
    g_variant_builder_add(&builder, "(ss)", word.keySeq.c_str(), word.word.c_str());
  return g_variant_builder_end(&builder);
}

std::vector<UserDictStore::LearnedWord> decodePairs(GVariant* value) {
  std::vector<UserDictStore::LearnedWord> words;
  eachChild(value, [&](GVariant* child) {
    const gchar* keys = nullptr;
    const gchar* word = nullptr;
    g_variant_get(child, "(&s&s)", &keys, &word);
    // Only keys and word are filled; the other fields keep their defaults and say nothing about
    // the stored word.
    UserDictStore::LearnedWord entry;
    entry.keySeq = keys;
    entry.word = word;
    words.push_back(std::move(entry));
  });
  return words;
}

}  // namespace brevanto::dictionarybus
