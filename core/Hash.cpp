/*
 * Keeps integers under string keys in a chained hash table. Insert, lookup and delete reduce
 * hash() modulo size to pick a slot, then compare keys along its chain. A size of 0 means there
 * are no slots; each of the three checks for it first, which also prevents a modulo by zero.
 * Entries and key copies come from malloc, so they go back through free.
 */
#include "Hash.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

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
    // For "ab": 0 ^ 97 is 97, shifted to 194; 194 ^ 98 is 160, shifted to 320. With 7 slots that
    // is slot 5.
    std::uint32_t h = 0;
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
    bucket **slot = &table[hash(key) % size];
    for (bucket *b = *slot; b != nullptr; b = b->next) {
        if (std::strcmp(b->key, key) == 0) {
            const int old = b->data;
            b->data = data;
            return old;
        }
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
    b->data = data;
    b->next = *slot;
    *slot = b;
    return data;
}

int HashTable::lookup(const char *key) const
{
    if (size == 0)
        return -2;
    const bucket *b = table[hash(key) % size];
    if (b == nullptr)
        return -3;
    for (; b != nullptr; b = b->next) {
        if (std::strcmp(b->key, key) == 0)
            return b->data;
    }
    return -4;
}

int HashTable::del(const char *key)
{
    if (size == 0)
        return -1;
    // link is the address of the pointer that leads to the entry, so unlinking the first entry
    // works like unlinking a later one.
    for (bucket **link = &table[hash(key) % size]; *link != nullptr; link = &(*link)->next) {
        bucket *b = *link;
        if (std::strcmp(b->key, key) == 0) {
            const int data = b->data;
            *link = b->next;
            // enumerate() passes b->key itself as key, so key must not be read after this.
            std::free(b->key);
            std::free(b);
            return data;
        }
    }
    return -1;
}

void HashTable::enumerate()
{
    for (unsigned int i = 0; i < size; ++i) {
        bucket *b = table[i];
        while (b != nullptr) {
            // del() frees b, so next is read first.
            bucket *next = b->next;
            del(b->key);
            b = next;
        }
    }
}

void HashTable::free_table()
{
    if (size == 0 && table == nullptr)
        return;
    enumerate();
    std::free(table);
    table = nullptr;
    size = 0;
}
