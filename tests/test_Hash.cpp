/*
 * Checks the string hash, the table built on it and zelt::strdup. The hash picks a key's slot as
 * hash % size, and keys that share a slot live side by side in it. Most table tests start from a
 * fresh table of 50 slots, so slot numbers can be worked out by hand. Negative results tell
 * failures apart: lookup gives -2 with no slots at all, -3 for an empty slot and -4 for a used
 * slot without the key, while insert and del give -1.
 */
#include "engine/Hash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(Hash, XorsEachByteThenShifts)
{
    // Each step is h = (h ^ byte) << 1: 'a' gives 194, 'b' gives (194 ^ 98) << 1 = 320, 'c' gives
    // (320 ^ 99) << 1 = 582.
    EXPECT_EQ(HashTable::hash("abc"), 582u);
    EXPECT_EQ(HashTable::hash("abc") % 50, 32u);
    EXPECT_EQ(HashTable::hash(""), 0u);
    // A byte more than 31 places from the end no longer counts.
    const std::string tail(32, 'q');
    // 'x' and 'y' differ in bit 0 alone, and 33 shifts push that bit out of 32.
    EXPECT_EQ(HashTable::hash(("x" + tail).c_str()), HashTable::hash(("y" + tail).c_str()));
    // Thirty places from the end its lowest bit is still the top bit.
    EXPECT_NE(HashTable::hash(("x" + tail.substr(2)).c_str()), HashTable::hash(("y" + tail.substr(2)).c_str()));
}

class Table : public ::testing::Test {
protected:
    HashTable t{50};
};

TEST_F(Table, NewTableHasEmptySlots)
{
    EXPECT_EQ(t.size, 50u);
    EXPECT_EQ(t.lookup("loop"), -3);
}

TEST_F(Table, InsertReturnsTheOldValueWhenTheKeyIsThere)
{
    EXPECT_EQ(t.insert("loop", 4), 4);
    // A new key returns the value just stored, a known key the one it replaces.
    EXPECT_EQ(t.insert("loop", 9), 4);
    EXPECT_EQ(t.lookup("loop"), 9);
}

TEST_F(Table, KeysAreCopied)
{
    char key[] = "warmup";
    t.insert(key, 7);
    key[0] = 'X';
    EXPECT_EQ(t.lookup("warmup"), 7);
}

// "end", "d" and "l9" all fall into slot 0 of 50.
TEST_F(Table, KeysSharingASlotAreToldApart)
{
    // The hashes are 600, 200 and 450, all multiples of 50.
    ASSERT_EQ(HashTable::hash("end") % 50, HashTable::hash("d") % 50);
    ASSERT_EQ(HashTable::hash("end") % 50, HashTable::hash("l9") % 50);
    t.insert("end", 1);
    t.insert("d", 2);
    EXPECT_EQ(t.lookup("end"), 1);
    EXPECT_EQ(t.lookup("d"), 2);
    EXPECT_EQ(t.lookup("l9"), -4);

    EXPECT_EQ(t.del("end"), 1);
    EXPECT_EQ(t.lookup("d"), 2);
    EXPECT_EQ(t.lookup("end"), -4);
}

TEST_F(Table, DelOfAMissingKeyChangesNothing)
{
    t.insert("loop", 3);
    EXPECT_EQ(t.del("nothere"), -1);
    EXPECT_EQ(t.lookup("loop"), 3);
}

TEST_F(Table, EnumerateEmptiesEverySlotAndKeepsThem)
{
    for (const char *k : {"end", "d", "l9", "loop", "abc"})
        t.insert(k, 1);
    t.enumerate();
    EXPECT_EQ(t.size, 50u);
    for (unsigned i = 0; i < t.size; ++i)
        EXPECT_EQ(t.table[i], nullptr) << "slot " << i;
    EXPECT_EQ(t.insert("loop", 5), 5);
}

TEST_F(Table, GrowsAsItFillsAndFindsEveryKey)
{
    t.insert("abc", 1);
    EXPECT_NE(t.table[32], nullptr); // 'abc' hashes to 582: slot 32 of 50
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(t.insert(("l" + std::to_string(i)).c_str(), i), i);
    // 5001 / 2 is 2500 in whole numbers, so a slot holds about two keys on average at most.
    EXPECT_GE(t.size, 5001u / 2);
    EXPECT_EQ(t.count, 5001u);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(t.lookup(("l" + std::to_string(i)).c_str()), i);
    EXPECT_EQ(t.lookup("abc"), 1);
    EXPECT_NE(t.table[HashTable::hash("abc") % t.size], nullptr); // the slot rule holds at every size
    EXPECT_EQ(t.del("l77"), 77);
    // Either -3 or -4 is right here, depending on whether another key shares the slot.
    EXPECT_LT(t.lookup("l77"), 0);
}

TEST_F(Table, AFreedTableRefusesEverything)
{
    t.insert("loop", 3);
    t.free_table();
    t.free_table();
    EXPECT_EQ(t.size, 0u);
    EXPECT_EQ(t.table, nullptr);
    EXPECT_EQ(t.insert("loop", 1), -1);
    EXPECT_EQ(t.lookup("loop"), -2);
    EXPECT_EQ(t.del("loop"), -1);
}

TEST(TableOfNoSlots, ActsAsATableThatCouldNotBeAllocated)
{
    HashTable t(0);
    EXPECT_EQ(t.insert("a", 1), -1);
    EXPECT_EQ(t.lookup("a"), -2);
    EXPECT_EQ(t.del("a"), -1);
}

TEST(Strdup, CopiesWithTheTerminator)
{
    const char text[] = "label";
    char *copy = zelt::strdup(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    // The copy belongs to the caller and is released with std::free, not delete.
    std::free(copy);
    EXPECT_EQ(zelt::strdup(nullptr), nullptr);
}

} // namespace
