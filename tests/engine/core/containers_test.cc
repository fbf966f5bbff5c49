/*
 * Drives the engine's containers with fixed scenarios and with long random runs beside standard
 * library models. The random tests apply one operation to both sides, compare sizes after each
 * step and compare the contents at the end; their generators have constant seeds, so a failing
 * step comes back on the next run. The scenario tests pin down what a model cannot show:
 * capacities, the start and end offsets inside a block, and arguments that refer to the
 * container's own elements. The death tests match the text of the failed condition, so rewording a
 * condition in a container means changing it here too. The last test follows reference counts
 * through assignments.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/containers/array.h"
#include "engine/core/containers/buffer.h"
#include "engine/core/containers/map.h"
#include "engine/core/containers/queue.h"
#include "engine/core/containers/ref_counted.h"
#include "engine/core/containers/set.h"
#include "support/engine_death.h"

namespace qelengine {
namespace {

// Strings long enough to live on the heap, so that a lost or doubled element shows under the
// address sanitizer.
std::string Text(int value) { return "element number " + std::to_string(value) + " of the test"; }

// Returns the capacities a container passes through, noting one only when it differs from the
// last, so the result shows the growth steps and not when they happen. The caller supplies `add`
// because the containers name their insertion differently.
template <typename Container>
std::vector<int32_t> CapacitiesWhileAdding(int count, auto add) {
  Container container;
  std::vector<int32_t> capacities;
  for (int i = 0; i < count; ++i) {
    add(container, i);
    if (capacities.empty() || capacities.back() != container.Capacity())
      capacities.push_back(container.Capacity());
  }
  return capacities;
}

TEST(Containers, GrowByHalfBetweenSixteenAnd65536) {
  // A full container adds half its capacity, but at least 16: 0 gives 16, 16 gives 32 (half would
  // be 8), 32 gives 48, then 24, 36 and 54 more. The 109th element needs the step to 162, so 120
  // elements reach the last value.
  const std::vector<int32_t> expected = {16, 32, 48, 72, 108, 162};
  using IntMap = Map<int, int>;
  EXPECT_EQ(CapacitiesWhileAdding<Array<int>>(120, [](auto& a, int i) { a.Add(i); }), expected);
  EXPECT_EQ(CapacitiesWhileAdding<IntMap>(120, [](auto& m, int i) { m.Add(i, i); }), expected);
  EXPECT_EQ(CapacitiesWhileAdding<Set<int>>(120, [](auto& s, int i) { s.Add(i); }), expected);
  EXPECT_EQ(CapacitiesWhileAdding<Queue<int>>(120, [](auto& q, int i) { q.Enqueue(i); }), expected);
  // Past 2 * 65536 the step stops growing.
  EXPECT_EQ(_priv::growStep(400000, 16, 65536), 65536);
  // Half of 20 is 10, which is raised to the lower limit.
  EXPECT_EQ(_priv::growStep(20, 16, 65536), 16);
}

// With both limits at 0 or below, the computed step would add no room, so a full container must
// still gain one slot or the next element would have nowhere to go.
TEST(Containers, AStrategyWithoutGrowthStillGrowsByOne) {
  for (const int32_t step : {0, -4}) {
    SCOPED_TRACE(step);
    Array<std::string> array;
    Queue<std::string> queue;
    Set<int> set;
    Map<int, std::string> map;
    array.SetGrowStrategy(step, step);
    queue.SetGrowStrategy(step, step);
    set.SetGrowStrategy(step, step);
    map.SetGrowStrategy(step, step);
    for (int i = 0; i < 3; ++i) {
      array.Add(Text(i));
      queue.Enqueue(Text(i));
      set.Add(i);
      map.Add(i, Text(i));
      // Exactly one slot more per addition means that every addition after the first also moves
      // the earlier elements to a new block.
      EXPECT_EQ(array.Capacity(), i + 1);
      EXPECT_EQ(queue.Capacity(), i + 1);
      EXPECT_EQ(set.Capacity(), i + 1);
      EXPECT_EQ(map.Capacity(), i + 1);
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(array[i], Text(i));
      // Dequeuing while the others are read by index works because the queue hands its elements
      // out in the order they went in.
      EXPECT_EQ(queue.Dequeue(), Text(i));
      EXPECT_EQ(set[i], i);
      EXPECT_EQ(map[i], Text(i));
    }
  }
}

TEST(Containers, ArrayMatchesVectorUnderRandomOperations) {
  std::mt19937 random(7);
  Array<std::string> array;
  std::vector<std::string> model;
  for (int step = 0; step < 20000; ++step) {
    // Half of the draws append and three in ten remove one element, so the array tends to grow.
    // Draw 9 changes nothing unless the rare clearing below is hit.
    const int op = random() % 10;
    if (op < 5 || model.empty()) {
      array.Add(Text(step));
      model.push_back(Text(step));
    } else if (op == 5) {
      array.PopBack();
      model.pop_back();
    } else if (op == 6) {
      // The index may be that of the last element, where there is nothing to swap in. The model
      // does the same by copying its last element over the erased one and dropping the last.
      const int index = random() % model.size();
      array.EraseSwapBack(index);
      model[index] = model.back();
      model.pop_back();
    } else if (op == 7) {
      const int index = random() % model.size();
      array.Erase(index);
      model.erase(model.begin() + index);
    } else if (op == 8) {
      // One more than the size, so that inserting at the very end is drawn too.
      const int index = random() % (model.size() + 1);
      // The negative number tells inserted elements from appended ones. Step 0 finds the model
      // empty and appends, so the two never share a text.
      array.Insert(index, Text(-step));
      model.insert(model.begin() + index, Text(-step));
    } else if (random() % 200 == 0) {
      // Reached about once in 2000 steps, which leaves room for the array to grow in between.
      array.Clear();
      model.clear();
    }
    ASSERT_EQ(array.Size(), static_cast<int32_t>(model.size()));
    // Back() aborts on an empty array.
    if (!model.empty()) {
      ASSERT_EQ(array.Back(), model.back());
    }
  }
  // With both end iterators given, std::equal also fails on different lengths.
  EXPECT_TRUE(std::equal(array.begin(), array.end(), model.begin(), model.end()));
  const Array<std::string> copy = array;
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), model.begin(), model.end()));
}

TEST(Containers, MapMatchesSortedModelWithDuplicatesNewestFirst) {
  std::mt19937 random(11);
  Map<int, std::string> map;
  // Pairs in the map's order: by key, and the newest first among equal keys.
  std::vector<std::pair<int, std::string>> model;
  for (int step = 0; step < 20000; ++step) {
    // 300 keys for 20000 steps make equal keys common.
    const int key = random() % 300;
    const int op = random() % 8;
    if (op < 5) {
      map.Add(key, Text(step));
      // The first position whose key is not less lies before any equal keys, so the new pair goes
      // in front of the older ones: adding (2, c) to (1, a), (2, b) gives (1, a), (2, c), (2, b).
      const auto at = std::lower_bound(model.begin(), model.end(), key,
                                       [](const auto& pair, int k) { return pair.first < k; });
      model.insert(at, {key, Text(step)});
    } else if (op == 5) {
      // Takes out every pair with the key, and must do nothing when the key is absent.
      map.Erase(key);
      std::erase_if(model, [key](const auto& pair) { return pair.first == key; });
    } else {
      const auto at = std::find_if(model.begin(), model.end(),
                                   [key](const auto& pair) { return pair.first == key; });
      // The first match in the model is the newest pair, and its position must be the index the
      // map reports.
      const int32_t expected = at == model.end() ? -1 : static_cast<int32_t>(at - model.begin());
      ASSERT_EQ(map.FindIndex(key), expected);
      ASSERT_EQ(map.Contains(key), at != model.end());
      // Reading an absent key through operator[] aborts, so it is read only when the model has it.
      if (at != model.end()) {
        ASSERT_EQ(map[key], at->second);
      }
    }
    ASSERT_EQ(map.Size(), static_cast<int32_t>(model.size()));
  }
  // The sizes were found equal after the last step, so the model can be indexed by the map's size.
  for (int32_t i = 0; i < map.Size(); ++i) {
    ASSERT_EQ(map.KeyAtIndex(i), model[i].first);
    ASSERT_EQ(map.ValueAtIndex(i), model[i].second);
  }
}

TEST(Containers, SetAndQueueMatchStandardContainers) {
  std::mt19937 random(13);
  Set<int> set;
  std::set<int> setModel;
  Queue<std::string> queue;
  std::deque<std::string> queueModel;
  for (int step = 0; step < 20000; ++step) {
    const int value = random() % 500;
    if (random() % 3 != 0) {
      // Adding a value the set already holds is fatal, so the model is asked first. Erasing needs
      // no such check and is also tried on absent values.
      if (!setModel.count(value)) {
        set.Add(value);
        setModel.insert(value);
      }
    } else {
      set.Erase(value);
      setModel.erase(value);
    }
    // An empty queue always gets an element, since dequeuing from it aborts.
    if (random() % 2 == 0 || queueModel.empty()) {
      queue.Enqueue(Text(step));
      queueModel.push_back(Text(step));
    } else {
      ASSERT_EQ(queue.Dequeue(), queueModel.front());
      queueModel.pop_front();
    }
    ASSERT_EQ(set.Size(), static_cast<int32_t>(setModel.size()));
    ASSERT_EQ(queue.Size(), static_cast<int32_t>(queueModel.size()));
  }
  // std::set iterates in ascending order, so this also checks that the engine's set is sorted.
  EXPECT_TRUE(std::equal(set.begin(), set.end(), setModel.begin(), setModel.end()));
  while (!queueModel.empty()) {
    ASSERT_EQ(queue.Dequeue(), queueModel.front());
    queueModel.pop_front();
  }
}

TEST(Containers, BufferGrowsToExactlyWhatIsNeeded) {
  std::mt19937 random(17);
  Buffer buffer;
  std::vector<uint8_t> model;
  // The largest size reached so far. Adding 30 and then 20 bytes gives 50, and 10 bytes after a
  // Clear() leave it at 50.
  int32_t expectedCapacity = 0;
  for (int step = 0; step < 500; ++step) {
    // A count of 0 is drawn too, and then bytes.data() may be null.
    const int count = random() % 40;
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    buffer.Add(bytes.data(), count);
    model.insert(model.end(), bytes.begin(), bytes.end());
    // Clearing keeps the block; growing allocates the exact size.
    expectedCapacity = std::max(expectedCapacity, static_cast<int32_t>(model.size()));
    ASSERT_EQ(buffer.Capacity(), expectedCapacity);
    if (random() % 50 == 0) {
      buffer.Clear();
      model.clear();
    }
  }
  ASSERT_EQ(buffer.Size(), static_cast<int32_t>(model.size()));
  EXPECT_TRUE(std::equal(model.begin(), model.end(), buffer.Data()));

  // Appending its own bytes, which growing moves to a new block.
  Buffer doubled;
  const uint8_t abc[] = {'a', 'b', 'c'};
  doubled.Add(abc, 3);
  // Capacity is exact, so the buffer is full before both of these calls and the source pointer
  // refers to the block being replaced. The first makes "abcabc"; the second takes four bytes from
  // offset 1, "bcab".
  doubled.Add(doubled.Data(), 3);
  doubled.Add(doubled.Data() + 1, 4);
  const std::string text(reinterpret_cast<const char*>(doubled.Data()), doubled.Size());
  EXPECT_EQ(text, "abcabcbcab");

  // A count below 0 takes nothing back.
  Buffer kept;
  kept.Add(abc, 3);
  // Add() with a count returns where the new bytes begin, which for a negative count is the
  // unchanged end.
  EXPECT_EQ(kept.Add(-2), kept.Data() + 3);
  kept.Add(abc, -1);
  EXPECT_EQ(kept.Size(), 3);
  // Landing right behind the first three bytes shows that the end did not move back.
  kept.Add(abc, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept.Data()), kept.Size()), "abcabc");
}

TEST(Containers, ArrayAppendsAndSwapErases) {
  Array<int> array;
  for (int i = 0; i < 17; ++i) array.Add(i);
  EXPECT_EQ(array.Capacity(), 32);

  Array<char> abc = {'a', 'b', 'c'};
  // The last element fills the gap, so a, b, c becomes c, b. Erasing index 1 then hits the last
  // element and moves nothing.
  abc.EraseSwapBack(0);
  ASSERT_EQ(abc.Size(), 2);
  EXPECT_EQ(abc[0], 'c');
  EXPECT_EQ(abc[1], 'b');
  abc.EraseSwapBack(1);
  ASSERT_EQ(abc.Size(), 1);
  EXPECT_EQ(abc[0], 'c');

  // Emptying keeps the block and the front offset.
  Array<int> erased;
  for (int i = 0; i < 4; ++i) erased.Add(i);
  // Erasing the front element advances the start offset to 1 instead of shifting the other three
  // down, and Clear() leaves it there.
  erased.Erase(0);
  erased.Clear();
  EXPECT_EQ(erased.Storage().start, 1);
  EXPECT_EQ(erased.Capacity(), 16);
}

TEST(Containers, ArrayTakesItsOwnElementsWhileGrowingOrShifting) {
  // Adding to a full array frees the block the value lives in.
  Array<std::string> full;
  for (int i = 0; i < 16; ++i) full.Add(Text(i));
  ASSERT_EQ(full.Capacity(), 16);
  full.Add(full[3]);
  // The addition before has grown the block, so this one finds room and takes its value out of
  // slot 5. That slot is left in a moved-from state and is not compared.
  full.Add(std::move(full[5]));
  ASSERT_EQ(full.Size(), 18);
  EXPECT_EQ(full[16], Text(3));
  EXPECT_EQ(full[17], Text(5));

  // Inserting shifts the element the value refers to.
  Array<std::string> shifted;
  for (int i = 0; i < 4; ++i) shifted.Add(Text(i));
  // Moving slots 1 to 3 up by one puts Text(2) into slot 3, so a value read through the reference
  // after the shift would be the wrong one.
  shifted.Insert(1, shifted[3]);
  const std::vector<std::string> expected = {Text(0), Text(3), Text(1), Text(2), Text(3)};
  EXPECT_EQ(std::vector<std::string>(shifted.begin(), shifted.end()), expected);

  // And an insertion into a full array grows first.
  Array<std::string> grown;
  for (int i = 0; i < 16; ++i) grown.Add(Text(i));
  // The source is the last element, which is both moved to the new block and shifted to index 16.
  grown.Insert(2, grown[15]);
  ASSERT_EQ(grown.Size(), 17);
  EXPECT_EQ(grown[2], Text(15));
  EXPECT_EQ(grown[16], Text(15));
}

TEST(Containers, MapInsertsOnTheSideWithMoreRoom) {
  Map<int, int> map;
  // Even keys leave gaps, so that later keys can fall between existing ones.
  for (int key = 0; key < 32; key += 2) map.Add(key, key);
  // Full at 16: the next insertion grows to 32 and centres the 16 pairs at 8..24.
  map.Add(15, 0);
  EXPECT_EQ(map.Capacity(), 32);
  // Equal room on both sides shifted the back part.
  EXPECT_EQ(map.Storage().start, 8);
  EXPECT_EQ(map.Storage().end, 25);
  // Now the front has more room.
  map.Add(5, 0);
  EXPECT_EQ(map.Storage().start, 7);
  EXPECT_EQ(map.Storage().end, 25);
  // Prepending uses the front, appending the back.
  map.Add(-1, 0);
  EXPECT_EQ(map.Storage().start, 6);
  map.Add(99, 0);
  EXPECT_EQ(map.Storage().end, 26);
  for (int32_t i = 1; i < map.Size(); ++i) EXPECT_LE(map.KeyAtIndex(i - 1), map.KeyAtIndex(i));
}

TEST(Containers, MapKeepsDuplicatesNewestFirst) {
  Map<int, char> map;
  map.Add(1, 'a');
  map.Add(2, 'b');
  map.Add(2, 'c');
  EXPECT_EQ(map.Size(), 3);
  // The order is (1, a), (2, c), (2, b), so the first pair with key 2 is at index 1 and holds the
  // newer value.
  EXPECT_EQ(map.FindIndex(2), 1);
  EXPECT_EQ(map[2], 'c');
  EXPECT_EQ(map.FindIndex(3), -1);
  map.Erase(2);
  EXPECT_EQ(map.Size(), 1);
  EXPECT_FALSE(map.Contains(2));
}

TEST(Containers, QueueCompactsBeforeGrowing) {
  Queue<int> queue;
  for (int i = 0; i < 16; ++i) queue.Enqueue(i);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(queue.Dequeue(), i);
  // The block's end is reached but its first 4 slots are free, so the 12 remaining elements move
  // down to slot 0 and no new block is needed.
  queue.Enqueue(16);
  EXPECT_EQ(queue.Capacity(), 16);
  EXPECT_EQ(queue.Storage().start, 0);
  EXPECT_EQ(queue.Size(), 13);
  for (int i = 4; i <= 16; ++i) EXPECT_EQ(queue.Dequeue(), i);
  // Dequeuing the last element keeps the block; the next enqueue starts again at slot 0.
  queue.Enqueue(1);
  EXPECT_EQ(queue.Storage().start, 0);
  EXPECT_EQ(queue.Capacity(), 16);
}

TEST(Containers, QueueAndMapTakeTheirOwnElementsWhileCompactingOrGrowing) {
  // A full queue with room in front moves its elements down before appending.
  Queue<std::string> compacted;
  for (int i = 0; i < 16; ++i) compacted.Enqueue(Text(i));
  compacted.Dequeue();
  // This refers to Text(1), which moves from slot 1 to slot 0 during the compaction before it is
  // appended.
  compacted.Enqueue(compacted[0]);
  compacted.Dequeue();
  // After two removals the front is Text(2), so index 2 is Text(4). The queue is full again and
  // compacts a second time.
  compacted.Enqueue(std::move(compacted[2]));
  ASSERT_EQ(compacted.Capacity(), 16);
  ASSERT_EQ(compacted.Size(), 16);
  EXPECT_EQ(compacted[14], Text(1));
  EXPECT_EQ(compacted[15], Text(4));

  // A full queue without room in front frees the block the value lives in.
  Queue<std::string> grown;
  for (int i = 0; i < 16; ++i) grown.Enqueue(Text(i));
  grown.Enqueue(grown[3]);
  ASSERT_EQ(grown.Capacity(), 32);
  EXPECT_EQ(grown[16], Text(3));
  // Text(3) must still be in its old place as well, because it was copied and not moved.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(grown.Dequeue(), Text(i));

  // A full map grows and recentres before it inserts.
  Map<std::string, std::string> map;
  for (int i = 0; i < 16; ++i) map.Add(Text(i), Text(100 + i));
  ASSERT_EQ(map.Capacity(), 16);
  // Copies for comparing after the growth. Keys sort as text, so index 3 is not Text(3): the order
  // starts 0, 1, 10, 11, which makes it Text(11) with the value Text(111).
  const std::string key = map.KeyAtIndex(3), value = map.ValueAtIndex(3);
  map.Add(map.KeyAtIndex(3), map.ValueAtIndex(3));
  ASSERT_EQ(map.Capacity(), 32);
  ASSERT_EQ(map.Size(), 17);
  const int32_t index = map.FindIndex(key);
  ASSERT_EQ(index, 3);
  // The new pair comes first and the older equal one follows it, so both must read the same.
  for (const int32_t i : {index, index + 1}) {
    EXPECT_EQ(map.KeyAtIndex(i), key);
    EXPECT_EQ(map.ValueAtIndex(i), value);
  }
}

TEST(ContainersDeath, BrokenPreconditionsAbortWithTheirCondition) {
  using support::ExpectEngineDeath;
  ExpectEngineDeath([] { Array<int>().Back(); }, "(this->start != this->end) && this->buf");
  ExpectEngineDeath([] { Array<int>().PopBack(); }, "(this->start != this->end) && this->buf");
  ExpectEngineDeath(
      [] {
        Map<int, int> map;
        map.Add(1, 1);
        (void)map[2];
      },
      "(kvp != this->buffer._end()) && (key == kvp->key)");
  ExpectEngineDeath(
      [] {
        Set<int> set;
        set.Add(3);
        set.Add(3);
      },
      "Trying to insert duplicate element!\n");
  // A set's own element is always a duplicate, also when the set is full and would grow.
  ExpectEngineDeath(
      [] {
        Set<int64_t> set;
        for (int64_t i = 0; i < 16; ++i) set.Add(i * 1000);
        set.Add(set[0]);
      },
      "Trying to insert duplicate element!\n");
  ExpectEngineDeath([] { Queue<int>().Dequeue(); }, "this->buffer.size() > 0");
  ExpectEngineDeath([] { Buffer().Data(); }, "this->data");
  ExpectEngineDeath(
      [] {
        Buffer buffer;
        buffer.Add(16);
        // 16 bytes are in use, so this asks for one more than INT32_MAX in total. The condition
        // subtracts the size from the limit because adding the two would itself overflow.
        buffer.Add(INT32_MAX - 15);
      },
      "count <= INT32_MAX - this->size");
  // A capacity whose bytes the allocator cannot count is refused before any element is written
  // into a block smaller than it.
  constexpr const char* kTooLarge =
      "newCapacity >= 0 && newCapacity <= INT32_MAX / static_cast<int32_t>(sizeof(T))";
  ExpectEngineDeath(
      [] {
        Array<int64_t> array;
        // 2^29 elements of 8 bytes make 2^32 bytes, while the limit is 2147483647 / 8 = 268435455
        // elements.
        array.Reserve(1 << 29);
        array.Add(1);
      },
      kTooLarge);
  ExpectEngineDeath(
      [] {
        Array<int16_t> array;
        array.Add(1);
        // Here the array already has a block. The limit for 2-byte elements is 1073741823, about
        // half of what is asked.
        array.Reserve(INT32_MAX);
      },
      kTooLarge);
  ExpectEngineDeath(
      [] {
        Map<int32_t, int64_t> map;
        map.Reserve(1 << 28);
        map.Add(1, 1);
      },
      kTooLarge);
}

// Owns its successor through `next` and reports its destruction by raising a counter that belongs
// to the test. The counter must outlive the nodes. Destroying a node also drops its reference to
// the successor, so letting go of a chain's head can destroy the whole chain.
class Node : public RefCounted {
 public:
  explicit Node(int* destroyed) : destroyed(destroyed) {}
  ~Node() override { ++*destroyed; }
  Ptr<Node> next;

 private:
  int* destroyed;
};

TEST(Ptr, CountsReferencesAndSurvivesAssigningWhatTheOldTargetOwns) {
  int destroyed = 0;
  Ptr<Node> head(new Node(&destroyed));
  head->next = Ptr<Node>(new Node(&destroyed));
  Node* second = head->next.get();
  EXPECT_EQ(second->GetRefCount(), 1);

  // The copy raises the count to 2. Assigning the same target again, and assigning the pointer to
  // itself, must leave it there.
  Ptr<Node> same = head;
  same = head;
  Ptr<Node>& itself = same;
  same = itself;
  EXPECT_EQ(head->GetRefCount(), 2);
  same = nullptr;

  // The old target owns the new one: the new one must gain its reference first.
  head = head->next;
  // Only the first node is gone. The second went from 1 to 2 when `head` took it and back to 1
  // when the first node's `next` was destroyed.
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(head.get(), second);
  EXPECT_EQ(second->GetRefCount(), 1);
  head = nullptr;
  EXPECT_EQ(destroyed, 2);
}

}  // namespace
}  // namespace qelengine
