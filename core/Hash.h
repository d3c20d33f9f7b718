#pragma once
/// The label table of frequency programs: string keys to line indexes,
/// with separate chaining in a fixed number of slots.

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
};
