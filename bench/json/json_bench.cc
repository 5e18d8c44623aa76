// parseJson and toJson against their Qt roads, on the texts of a GetItem: its request body
// and the stored item it reads.
#include <benchmark/benchmark.h>

#include <QVariantMap>

#include "tabrix/json.h"

namespace {

const QByteArray kGetItemBody =
    R"({"TableName":"t|bench","Key":{"HashKeyElement":{"S":"k000123"},"RangeKeyElement":{"S":"r"}}})";

// Four attributes, one of them a 256-byte string, as the server writes an item.
const QByteArray& storedItem() {
  static const QByteArray text = toJson(QVariantMap{
      {"hk", QVariantMap{{"S", "k000123"}}},
      {"rk", QVariantMap{{"S", "r"}}},
      {"n", QVariantMap{{"N", "42"}}},
      {"data", QVariantMap{{"S", QString(256, 'x')}}},
  });
  return text;
}

void parseText(benchmark::State& state, bool (*parse)(const QByteArray&, QVariant*), const QByteArray& text) {
  QVariant value;
  for (auto _ : state) {
    if (!parse(text, &value)) state.SkipWithError("not JSON");
    benchmark::DoNotOptimize(value);
  }
}

void writeText(benchmark::State& state, QByteArray (*write)(const QVariant&), const QByteArray& text) {
  QVariant value;
  parseJson(text, &value);
  for (auto _ : state) benchmark::DoNotOptimize(write(value));
}

BENCHMARK_CAPTURE(parseText, body_direct, parseJson, kGetItemBody);
BENCHMARK_CAPTURE(parseText, body_through_qt, parseJsonThroughQt, kGetItemBody);
BENCHMARK_CAPTURE(parseText, item_direct, parseJson, storedItem());
BENCHMARK_CAPTURE(parseText, item_through_qt, parseJsonThroughQt, storedItem());
BENCHMARK_CAPTURE(writeText, item_direct, toJson, storedItem());
BENCHMARK_CAPTURE(writeText, item_through_qt, toJsonThroughQt, storedItem());

}  // namespace
