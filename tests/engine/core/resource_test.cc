/*
 * Checks how ids and locators compare, and how a registry keeps its two maps, from id and from
 * shared locator to entry index, in step while entries come and go. The random test drives a
 * registry beside a plain vector of the same entries and compares ids, labels and counts, with
 * ExpectConsistent walking the maps after a removal. Smaller tests pin down single rules of
 * lookup, removal and label order. A registry is given its Setup before the first Add, and the
 * container its setup before labels are used.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/core/resource/id.h"
#include "engine/core/resource/resource_registry.h"
#include "support/engine_death.h"

namespace qelengine {
namespace {

constexpr uint16_t kTexture = 0;
constexpr uint16_t kShader = 2;

TEST(Id, PacksSlotTypeAndStampAndOrdersUnsigned) {
  // The arguments are stamp, type and slot, from the highest bits to the lowest, which gives
  // 0x0000000700020003 here.
  const Id id(7, kShader, 3);
  EXPECT_EQ(id.Value(), (uint64_t{7} << 32) | (uint64_t{2} << 16) | 3);
  EXPECT_EQ(id.slot(), 3);
  EXPECT_EQ(id.type(), kShader);
  EXPECT_EQ(id.stamp(), 7u);
  EXPECT_TRUE(id.IsValid());
  EXPECT_FALSE(Id().IsValid());
  EXPECT_EQ(Id().Value(), ~uint64_t{0});
  // The right stamp has its top bit set, so a signed comparison would put it below the left one.
  EXPECT_LT(Id(1, 4, 9), Id(0x80000000u, 0, 0));
  EXPECT_TRUE(Locator("a").IsShared());
  EXPECT_FALSE(Locator::MakeNonShared(StringAtom("a")).IsShared());
  EXPECT_FALSE(Locator().IsShared());
}

// Checks that both maps point at the right entries.
void ExpectConsistent(const ResourceRegistry& registry) {
  const auto& ids = registry.IdIndexMap();
  // A failed ASSERT here leaves only this helper; the calling test goes on to its next statement.
  ASSERT_EQ(ids.Size(), registry.GetNumResources());
  for (int32_t i = 0; i < registry.GetNumResources(); ++i) {
    const Id id = registry.GetIdByIndex(i);
    ASSERT_EQ(registry.findEntry(id)->id, id);
    const Locator& locator = registry.GetLocator(id);
    // Non-shared locators are all equal and have no entry in the locator map, so only shared ones
    // can be looked up.
    if (locator.IsShared()) {
      ASSERT_EQ(registry.Lookup(locator), id);
    }
  }
  // The loop above would miss a locator left behind by a removed entry. Walking the map itself
  // finds it, as its index no longer leads back to the same locator.
  for (const auto& pair : registry.LocatorIndexMap())
    ASSERT_EQ(registry.GetLocator(registry.GetIdByIndex(pair.value)), pair.key);
}

TEST(ResourceRegistry, RandomAddsAndRemovalsKeepBothMapsRight) {
  struct Model {
    Locator locator;
    Id id;
    ResourceLabel label;
  };
  // The fixed seed gives the same sequence on each run, so a failing step can be repeated.
  std::mt19937 random(29);
  ResourceRegistry registry;
  registry.Setup(64);
  std::vector<Model> model;
  uint32_t stamp = 0;
  for (int step = 0; step < 3000; ++step) {
    if (random() % 4 != 0) {
      const uint16_t type = random() % 5;
      const bool shared = random() % 2 == 0;
      // The stamp makes the name unique. It is read before the increment below, so "resource 12"
      // belongs to the id with stamp 12.
      const Locator locator =
          shared ? Locator(("resource " + std::to_string(stamp)).c_str()) : Locator();
      const Id id(stamp++, type, random() % 100);
      const ResourceLabel label(random() % 6);
      registry.Add(locator, id, label);
      model.push_back({locator, id, label});
    } else {
      // About one removal in twenty takes everything; the rest use the label range 0 to 5 that the
      // adds use.
      const ResourceLabel label(random() % 20 == 0 ? ResourceLabel::All : random() % 6);
      std::vector<uint64_t> expected;
      // The model's rule: All takes every entry, while a single label spares shared shaders. Those
      // stay in the model under their label and must survive later removals of it too.
      std::erase_if(model, [&](const Model& m) {
        const bool removed =
            label.Value() == ResourceLabel::All ||
            (m.label == label && (!m.locator.IsShared() || m.id.type() != kShader));
        if (removed) expected.push_back(m.id.Value());
        return removed;
      });
      const Array<Id> removed = registry.Remove(label);
      std::vector<uint64_t> got;
      for (const Id& id : removed) got.push_back(id.Value());
      // The registry fills gaps with its last entry, so its removal order differs from the
      // model's; sorting both leaves only the set to compare.
      std::sort(expected.begin(), expected.end());
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, expected);
      ExpectConsistent(registry);
    }
    ASSERT_EQ(registry.GetNumResources(), static_cast<int32_t>(model.size()));
  }
  for (const Model& m : model) {
    ASSERT_TRUE(registry.Contains(m.id));
    ASSERT_EQ(registry.GetLabel(m.id), m.label);
  }
}

TEST(ResourceRegistry, LocatorsOfSeveralSignaturesAreFound) {
  // Names interned in this order lie at rising atom addresses, so a later name with a lower
  // signature sorts one way by its signature and the other by its name.
  const uint32_t signatures[] = {Locator::DefaultSignature, 2, 1};
  std::vector<Locator> locators;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "signed locator " + std::to_string(i);
    locators.emplace_back(name.c_str(), signatures[i % 3]);
  }
  for (const Locator& a : locators) {
    for (const Locator& b : locators) {
      SCOPED_TRACE(std::string(a.Name().CStr()) + " against " + b.Name().CStr());
      // Exactly one of the three must hold. A sum of 0 means the pair is unordered, and 2 that it
      // is ordered both ways, either of which would break a sorted map.
      EXPECT_EQ((a < b) + (b < a) + (a == b), 1);
    }
  }
  ResourceRegistry registry;
  registry.Setup(16);
  for (int i = 0; i < 12; ++i) registry.Add(locators[i], Id(i, kTexture, 0), 1);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(locators[i].Name().CStr());
    EXPECT_EQ(registry.Lookup(locators[i]), Id(i, kTexture, 0));
  }
}

TEST(ResourceRegistry, SharedShadersOutliveTheirLabel) {
  ResourceRegistry registry;
  registry.Setup(8);
  const Locator sharedShader("shader");
  const Locator sharedTexture("texture");
  const Id shader(1, kShader, 0), texture(2, kTexture, 0), privateShader(3, kShader, 1);
  registry.Add(sharedShader, shader, 5);
  registry.Add(sharedTexture, texture, 5);
  registry.Add(Locator(), privateShader, 5);
  EXPECT_EQ(registry.LocatorIndexMap().Size(), 2);
  // A non-shared locator finds nothing, although privateShader was added with an equal one.
  EXPECT_EQ(registry.Lookup(Locator()), Id());
  EXPECT_EQ(registry.Lookup(sharedTexture), texture);

  const Array<Id> removed = registry.Remove(5);
  ASSERT_EQ(removed.Size(), 2);
  // The removed ids come in reverse order of adding, with the shared shader left out.
  EXPECT_EQ(removed[0], privateShader);
  EXPECT_EQ(removed[1], texture);
  EXPECT_TRUE(registry.Contains(shader));
  EXPECT_EQ(registry.Lookup(sharedShader), shader);
  EXPECT_EQ(registry.Remove(ResourceLabel::All).Size(), 1);
  EXPECT_EQ(registry.GetNumResources(), 0);
  EXPECT_EQ(registry.LocatorIndexMap().Size(), 0);
}

TEST(ResourceRegistry, RemovingTheFirstEntryMovesTheLastIntoItsPlace) {
  ResourceRegistry registry;
  registry.Setup(4);
  registry.Add(Locator("one"), Id(1, kTexture, 0), 1);
  registry.Add(Locator("two"), Id(2, kTexture, 0), 2);
  registry.Add(Locator("three"), Id(3, kTexture, 0), 3);
  // "three" moves from index 2 to index 0 and "two" stays at 1, so both maps need a new index for
  // the moved entry.
  registry.Remove(1);
  EXPECT_EQ(registry.GetIdByIndex(0), Id(3, kTexture, 0));
  EXPECT_EQ(registry.IdIndexMap()[Id(3, kTexture, 0)], 0);
  EXPECT_EQ(registry.LocatorIndexMap()[Locator("three")], 0);
  // Id 2 is still registered. The locator is non-shared, so the id is the only thing that clashes.
  support::ExpectEngineDeath([&] { registry.Add(Locator(), Id(2, kTexture, 0), 1); },
                             "!this->idIndexMap.Contains(id)");
}

TEST(ResourceRegistry, AnIdNotRegisteredHasTheNonSharedLocatorAndNoLabel) {
  ResourceRegistry registry;
  registry.Setup(4);
  const Id kept(1, kTexture, 0);
  const Id removed(2, kTexture, 1);
  registry.Add(Locator("kept"), kept, 5);
  registry.Add(Locator("removed"), removed, 6);
  registry.Remove(6);
  // One id was removed, one is invalid and one was never added; all must get the same empty
  // answers.
  for (const Id id : {removed, Id(), Id(7, kShader, 3)}) {
    SCOPED_TRACE(id.Value());
    EXPECT_FALSE(registry.GetLocator(id).IsShared());
    EXPECT_TRUE(registry.GetLocator(id).Name().Empty());
    EXPECT_FALSE(registry.GetLabel(id).IsValid());
  }
  EXPECT_EQ(registry.GetLocator(kept), Locator("kept"));
  EXPECT_EQ(registry.GetLabel(kept), ResourceLabel(5));
  EXPECT_EQ(registry.GetNumResources(), 1);
}

TEST(ResourceContainerBase, LabelsCountUpOnTopOfTheDefault) {
  ResourceContainerBase container;
  EXPECT_FALSE(container.isValid());
  container.setup(4, 16);
  EXPECT_TRUE(container.isValid());
  EXPECT_EQ(container.PeekLabel(), ResourceLabel(ResourceLabel::Default));
  // PushLabel returns the label it pushed, and the count starts at 0, above the default already on
  // the stack.
  EXPECT_EQ(container.PushLabel(), ResourceLabel(0));
  EXPECT_EQ(container.PushLabel(), ResourceLabel(1));
  EXPECT_EQ(container.PopLabel(), ResourceLabel(1));
  EXPECT_EQ(container.PeekLabel(), ResourceLabel(0));
  // A label given by the caller goes on the same stack, so popping 77 uncovers label 0 again.
  container.PushLabel(ResourceLabel(77));
  EXPECT_EQ(container.PopLabel(), ResourceLabel(77));
  EXPECT_EQ(container.PopLabel(), ResourceLabel(0));
  container.discard();
  EXPECT_FALSE(container.isValid());
  support::ExpectEngineDeath([&] { container.PeekLabel(); },
                             "(this->start != this->end) && this->buf");
}

}  // namespace
}  // namespace qelengine
