#pragma once
/// The label table of frequency programs: string keys to line indexes,
/// with separate chaining. The table doubles its slots as it fills. Keys of
/// one slot are also found through an index by a second, stronger hash: the
/// table's own hash gives few distinct values for keys like "l1" to "l99999",
/// and a program of many labels must still be checked in linear time.

#include <string_view>
#include <unordered_map>

namespace zelt {
/// A fresh `malloc` copy of `str`, or null when there is no memory (or `str`
/// is null). The caller frees it with `free`.
char *strdup(const char *str);
} // namespace zelt

struct bucket {
    char *key;    ///< the table's own copy of the key
    int data;     ///< value stored under the key
    bucket *next; ///< next entry in the same slot
};

class HashTable {
public:
    /// A table of `insize` empty slots; `size` is 0 if they cannot be allocated.
    explicit HashTable(unsigned int insize);
    ~HashTable();
    HashTable(const HashTable &) = delete;
    HashTable &operator=(const HashTable &) = delete;

    /// XOR each byte in, then shift left by one.
    static unsigned int hash(const char *string);

    /// Stores `data` under `key`. Returns the old value when the key was
    /// present, `data` for a new key, -1 when there is no table or no memory.
    int insert(const char *key, int data);
    /// The value under `key`; -2 no table, -3 empty slot, -4 not in the slot.
    int lookup(const char *key) const;
    /// Removes `key` and returns its value; -1 when there is no such key.
    int del(const char *key);
    /// Removes every entry; the slots stay.
    void enumerate();
    /// Removes every entry and the slots; `size` becomes 0.
    void free_table();

    bucket **table;
    unsigned int size;
    unsigned int count = 0; ///< entries stored

private:
    /// Spreads the entries over twice as many slots; keeps the table as it is
    /// when there is no memory for more.
    void grow();
    /// Unlinks `b` from its slot and frees it.
    void remove(bucket *b);

    std::unordered_map<std::string_view, bucket *> index; ///< every entry, by its key
};
