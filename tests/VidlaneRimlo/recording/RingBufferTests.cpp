#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VidlaneRimlo/recording/RingBuffer.h"

namespace rimlo {
namespace {

using Strings = std::vector<std::string>;

// Runs a small script on a ring: "+x" appends x, "clear" empties it, "-n" removes the n oldest.
void run(RingBuffer<std::string>& ring, const Strings& steps) {
  for (const auto& step : steps) {
    if (step == "clear") {
      ring.removeAll();
    } else if (step.front() == '-') {
      ring.removeFirst(std::stoi(step.substr(1)));
    } else {
      ring.append(step.substr(1));
    }
  }
}

TEST(RingBuffer, HoldsTheLatestElementsOldestFirst) {
  struct Row {
    const char* name;
    std::ptrdiff_t capacity;
    std::optional<Strings> made;  // made from this sequence
    Strings steps;
    Strings held;
    std::optional<std::string> latest;
    std::ptrdiff_t current;
  };
  const Row rows[] = {
      {"a full ring drops the oldest", 3, {}, {"+a", "+b", "+c", "+d"}, {"b", "c", "d"}, "d", 1},
      {"below capacity", 3, {}, {"+a", "+b"}, {"a", "b"}, "b", 2},
      {"empty", 3, {}, {}, {}, std::nullopt, 0},
      {"made from a longer sequence", 2, Strings{"1", "2", "3", "4", "5"}, {}, {"4", "5"}, "5", 1},
      {"emptied, the next append goes to slot 0", 3, {}, {"+a", "+b", "+c", "+d", "clear", "+e"}, {"e"}, "e", 1},
      {"emptied", 3, {}, {"+a", "+b", "clear"}, {}, std::nullopt, 0},
      {"the oldest taken from the head", 4, {}, {"+a", "+b", "+c", "+d", "+e", "-2"}, {"d", "e"}, "e", 1},
      {"appends after taking from the head",
       4,
       {},
       {"+a", "+b", "+c", "+d", "+e", "-2", "+f", "+g"},
       {"d", "e", "f", "g"},
       "g",
       3},
      {"a full ring after taking from the head drops the oldest again",
       4,
       {},
       {"+a", "+b", "+c", "+d", "+e", "-2", "+f", "+g", "+h"},
       {"e", "f", "g", "h"},
       "h",
       0},
      {"taking more than it holds empties it", 3, {}, {"+a", "+b", "-5", "+c"}, {"c"}, "c", 0},
      {"capacity 1", 1, {}, {"+a", "+b"}, {"b"}, "b", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RingBuffer<std::string> ring =
        row.made ? RingBuffer<std::string>(row.capacity, *row.made) : RingBuffer<std::string>(row.capacity);
    run(ring, row.steps);
    EXPECT_EQ(ring.elements(), row.held);
    EXPECT_EQ(ring.latest(), row.latest);
    EXPECT_EQ(ring.first(), row.held.empty() ? std::nullopt : std::optional(row.held.front()));
    EXPECT_EQ(ring.count(), static_cast<std::ptrdiff_t>(row.held.size()));
    EXPECT_EQ(ring.current(), row.current);
    EXPECT_EQ(ring.capacity(), row.capacity);
    EXPECT_EQ(ring.isFull(), ring.count() == row.capacity);
    Strings iterated;
    auto iterator = ring.makeIterator();
    while (auto element = iterator.next()) iterated.push_back(*element);
    EXPECT_EQ(iterated, row.held);
  }
}

TEST(RingBuffer, IteratorsAndMapsSeeTheRingAsItWas) {
  RingBuffer<int> ring(3);
  ring.append(1);
  ring.append(2);
  auto iterator = ring.makeIterator();
  ring.append(3);
  ring.append(4);
  std::vector<int> seen;
  while (auto element = iterator.next()) seen.push_back(*element);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));

  const RingBuffer<std::string> mapped = ring.map([](int value) { return std::to_string(value * 10); });
  EXPECT_EQ(mapped.elements(), (Strings{"20", "30", "40"}));
  EXPECT_EQ(mapped.latest(), "40");
  EXPECT_EQ(mapped.capacity(), 3);

  RingBuffer<int> copy(ring);
  copy.append(5);
  EXPECT_EQ(ring.elements(), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(copy.elements(), (std::vector<int>{3, 4, 5}));

  EXPECT_THROW(RingBuffer<int>(0), std::invalid_argument);
  EXPECT_THROW(RingBuffer<int>(-1), std::invalid_argument);
}

TEST(RingBuffer, ReleasesWhatItOverwritesOrRemoves) {
  auto first = std::make_shared<int>(1);
  auto second = std::make_shared<int>(2);
  const std::weak_ptr<int> watchFirst = first, watchSecond = second;
  RingBuffer<std::shared_ptr<int>> ring(1);
  ring.append(std::move(first));
  ring.append(std::move(second));
  EXPECT_TRUE(watchFirst.expired());
  ring.removeFirst(1);
  EXPECT_TRUE(watchSecond.expired());
}

// Writers append increasing numbers of their own, a consumer takes from the head, and readers
// check every snapshot: never more than the capacity, and each writer's numbers in order.
TEST(RingBuffer, ParallelReadersAndWritersSeeConsistentSnapshots) {
  constexpr int kWriters = 4;
  constexpr int kPerWriter = 20000;
  constexpr std::ptrdiff_t kCapacity = 64;
  RingBuffer<std::pair<int, int>> ring(kCapacity);
  std::atomic<bool> writing{true};
  std::atomic<int> inconsistent{0};
  std::vector<std::thread> threads;
  for (int writer = 0; writer < kWriters; ++writer) {
    threads.emplace_back([&, writer] {
      for (int n = 0; n < kPerWriter; ++n) ring.append({writer, n});
    });
  }
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 3; ++reader) {
    readers.emplace_back([&] {
      while (writing.load()) {
        const auto snapshot = ring.elements();
        if (static_cast<std::ptrdiff_t>(snapshot.size()) > kCapacity) ++inconsistent;
        std::vector<int> last(kWriters, -1);
        for (const auto& [writer, n] : snapshot) {
          if (n <= last[static_cast<std::size_t>(writer)]) ++inconsistent;
          last[static_cast<std::size_t>(writer)] = n;
        }
        if (ring.count() > kCapacity) ++inconsistent;
        std::this_thread::yield();
      }
    });
  }
  std::thread consumer([&] {
    while (writing.load()) {
      ring.removeFirst(3);
      std::this_thread::yield();
    }
  });
  for (auto& thread : threads) thread.join();
  writing = false;
  for (auto& reader : readers) reader.join();
  consumer.join();
  EXPECT_EQ(inconsistent.load(), 0);
  // Once the writers are done, one more round fills the ring with the last of them, in order.
  for (int n = 0; n < kCapacity; ++n) ring.append({0, kPerWriter + n});
  const auto left = ring.elements();
  ASSERT_EQ(static_cast<std::ptrdiff_t>(left.size()), kCapacity);
  EXPECT_EQ(left.front(), std::make_pair(0, kPerWriter));
  EXPECT_EQ(ring.latest(), std::make_pair(0, kPerWriter + static_cast<int>(kCapacity) - 1));
}

}  // namespace
}  // namespace rimlo
