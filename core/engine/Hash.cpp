/*
 * Every entry is one bucket reached two ways: through its slot's chain, and through an index that
 * answers each search by key. A bucket owns its key and the index holds views of those keys, so an
 * entry must leave the index before its key is freed. When the slots could not be allocated, or
 * after free_table, size is 0 and insert, lookup and del return early, before any modulo by size.
 */
#include "engine/Hash.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

char *zelt::strdup(const char *str)
{
    if (str == nullptr)
        return nullptr;
    const std::size_t n = std::strlen(str) + 1;
    char *copy = static_cast<char *>(std::malloc(n));
    if (copy != nullptr)
        std::memcpy(copy, str, n);
    return copy;
}

HashTable::HashTable(unsigned int insize) : table(nullptr), size(insize)
{
    if (insize == 0)
        return;
    // NOLINTNEXTLINE(bugprone-sizeof-expression): an array of pointers, sized as one
    table = static_cast<bucket **>(std::calloc(insize, sizeof(bucket *)));
    if (table == nullptr)
        size = 0;
}

HashTable::~HashTable()
{
    free_table();
}

unsigned int HashTable::hash(const char *string)
{
    std::uint32_t h = 0;
    // Bits shifted past 32 are lost. "ab" gives 97 * 2 = 194, then (194 ^ 98) * 2 = 320.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(string); *p != 0; ++p) {
        h ^= *p;
        h <<= 1;
    }
    return h;
}

int HashTable::insert(const char *key, int data)
{
    if (size == 0)
        return -1;
    if (auto it = index.find(key); it != index.end()) {
        const int old = it->second->data;
        it->second->data = data;
        return old;
    }
    bucket *b = static_cast<bucket *>(std::malloc(sizeof(bucket)));
    if (b == nullptr)
        return -1;
    b->key = zelt::strdup(key);
    if (b->key == nullptr) {
        // Never keep an entry without its key.
        std::free(b);
        return -1;
    }
    // Indexing comes before linking into the slot, so a failed allocation here leaves the chains
    // and count untouched.
    try {
        index.emplace(b->key, b);
    } catch (const std::bad_alloc &) {
        std::free(b->key);
        std::free(b);
        return -1;
    }
    bucket **slot = &table[hash(key) % size];
    b->data = data;
    b->next = *slot;
    *slot = b;
    ++count;
    // With 4 slots, the fifth entry doubles them to 8.
    if (count > size)
        grow();
    return data;
}

void HashTable::grow()
{
    if (size > UINT_MAX / 2)
        return;
    const unsigned int bigger = size * 2;
    // NOLINTNEXTLINE(bugprone-sizeof-expression): an array of pointers, sized as one
    auto **slots = static_cast<bucket **>(std::calloc(bigger, sizeof(bucket *)));
    if (slots == nullptr)
        return; // longer chains, still correct
    for (unsigned int i = 0; i < size; ++i) {
        // Buckets are relinked, not copied, so the index's pointers stay valid. The next pointer
        // is saved first because relinking overwrites it.
        for (bucket *b = table[i]; b != nullptr;) {
            bucket *next = b->next;
            bucket **slot = &slots[hash(b->key) % bigger];
            b->next = *slot;
            *slot = b;
            b = next;
        }
    }
    std::free(table);
    table = slots;
    size = bigger;
}

int HashTable::lookup(const char *key) const
{
    if (size == 0)
        return -2;
    if (auto it = index.find(key); it != index.end())
        return it->second->data;
    return table[hash(key) % size] == nullptr ? -3 : -4;
}

int HashTable::del(const char *key)
{
    if (size == 0)
        return -1;
    auto it = index.find(key);
    if (it == index.end())
        return -1;
    bucket *b = it->second;
    const int data = b->data;
    // Must precede remove(), which frees the key this index entry views.
    index.erase(it);
    remove(b);
    return data;
}

void HashTable::remove(bucket *b)
{
    // Following the address of each link lets the head and later entries be unlinked alike.
    for (bucket **link = &table[hash(b->key) % size]; *link != nullptr; link = &(*link)->next) {
        if (*link == b) {
            *link = b->next;
            break;
        }
    }
    std::free(b->key);
    std::free(b);
    --count;
}

void HashTable::enumerate()
{
    index.clear();
    for (unsigned int i = 0; i < size; ++i) {
        while (bucket *b = table[i]) {
            table[i] = b->next;
            std::free(b->key);
            std::free(b);
        }
    }
    count = 0;
}

void HashTable::free_table()
{
    // Makes a repeated call harmless, as when the destructor follows an explicit free_table.
    if (size == 0 && table == nullptr)
        return;
    enumerate();
    std::free(table);
    table = nullptr;
    size = 0;
}
