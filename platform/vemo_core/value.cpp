/*
 * Dispatches the operations of a dynamically typed Value on its kind, and stores the items behind
 * its list, tuple, dict and set handles. List and Tuple keep a vector behind a shared pointer;
 * Dict and Set keep a counted block whose items stay in insertion order, with a hash index of
 * positions beside them. Copying a handle shares the items, while copy() duplicates one level and
 * deep_copy follows nested containers. An insertion looks the key up, appends the item, then
 * records it in the index; an erasure removes the item before the index is told. Lookups rest on
 * equal values having equal hashes, so a change to operator== needs a matching one in Value::hash.
 */
#include "vemo_core/value.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <cstdint>
#include <unordered_map>

#include "vemo_core/class_name.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/unicode.hpp"

namespace vemo_core {

void throw_not_a_member(std::string_view text, const TextEnumInfo& info) {
  throw ValueError(repr(Value(text)) + " is not a valid " + std::string(info.type_name));
}

namespace {

// Key equality: `==`, with the common case of two texts compared directly.
bool key_equal(const Value& a, const Value& b) {
  // A pointer is null when that side is no Str, so a mixed pair takes the general path. Two texts
  // compare by their characters alone, as operator== does, so an enumeration member equals the
  // plain text it holds.
  const auto* x = std::get_if<Str>(&a.storage());
  const auto* y = std::get_if<Str>(&b.storage());
  if (x && y) return x->text == y->text;
  return a == b;
}

// Raises the `TypeError` of an unhashable key without hashing the kinds whose hash cannot fail.
void check_hashable(const Value& key) {
  switch (key.kind()) {
    case Kind::None:
    case Kind::Bool:
    case Kind::Int:
    case Kind::Float:
    case Kind::Str:
    case Kind::Bytes:
      return;
    default:
      // Called only for its throw. A tuple has to be hashed in full because the fault may sit
      // inside it: (1, [2]) fails on the list.
      static_cast<void>(key.hash());
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Positions of the keys of Dict and Set, in the insertion-ordered vector beside it.
//
// Up to SMALL keys a lookup scans the keys: nothing is hashed and the index holds nothing. Above, a flat
// open-addressing table of positions (a power of two, at most half full, linear probing) and each key's hash by
// position, so a key is hashed once when it is inserted and never again when the table grows.
struct HashIndex {
  // The ninth item builds the table, and an erasure that brings the count back to eight drops it
  // again.
  static constexpr std::size_t SMALL = 8;
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

  // Runs parallel to the items: hashes[p] belongs to the item at p, so in the large form an append
  // or an erasure has to be mirrored here.
  std::vector<std::size_t> hashes;  // by position; empty in the small form
  std::vector<std::uint32_t> slots;  // position + 1, 0 for a free slot; empty in the small form
  // The value 64 goes with an empty table; home must not be called then, as shifting a 64-bit
  // number by 64 is undefined.
  int shift = 64;                    // 64 - log2(slots.size())

  bool large() const noexcept { return !slots.empty(); }
  void clear() noexcept {
    hashes.clear();
    slots.clear();
    shift = 64;
  }

  // Gives the slot where the probe for a hash starts. With 64 slots shift is 58, so the top six
  // bits of the product remain and the start lies between 0 and 63.
  std::size_t home(std::size_t hash) const noexcept {
    // Fibonacci hashing: the high bits of the product, so that hashes differing only in high bits still spread.
    return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ULL) >> shift);
  }

  // The position of `key`, or NONE. In the large form `hash` receives the key's hash, for the insertion that may
  // follow a miss.
  template <class Items, class KeyOf>
  std::size_t find(const Items& items, const Value& key, KeyOf key_of, std::size_t& hash) const {
    // In this form hash is left as the caller set it, and added does not use it.
    if (!large()) {
      // The scan itself needs no hash, but an unhashable key has to fail at any size and not first
      // when the ninth item builds the table.
      check_hashable(key);
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (key_equal(key_of(items[i]), key)) return i;
      }
      return NONE;
    }
    // Throws for an unhashable key, so this form needs no separate check.
    hash = key.hash();
    const std::size_t mask = slots.size() - 1;
    // The mask wraps the probe to slot 0 because the size is a power of two. The loop ends because
    // at least half of the slots are free.
    for (std::size_t i = home(hash);; i = (i + 1) & mask) {
      const std::uint32_t slot = slots[i];
      // A free slot proves the miss: erased rebuilds the table instead of emptying single slots,
      // so no probe path has a gap in it.
      if (slot == 0) return NONE;
      // The stored hash filters out keys that merely share a probe path before the costlier
      // comparison. Equality still decides, since different keys may have the same hash.
      if (hashes[slot - 1] == hash && key_equal(key_of(items[slot - 1]), key)) return slot - 1;
    }
  }

  // Records the item just appended to `items`; `hash` is what `find` gave for it in the large form.
  template <class Items, class KeyOf>
  void added(const Items& items, KeyOf key_of, std::size_t hash) {
    if (large()) {
      // Has to come before the table is touched, because both resize and place read the new item's
      // hash from here.
      hashes.push_back(hash);
      // A table of 64 slots takes 32 items; the 33rd gives 66 > 64 and doubles it to 128. The
      // resize places the new item along with the old ones.
      if (2 * items.size() > slots.size()) {
        resize(slots.size() * 2);
      } else {
        place(items.size() - 1);
      }
    } else if (items.size() > SMALL) {
      // No hashes were kept up to here, so the keys of all nine items are hashed now, the new one
      // included.
      hashes.reserve(items.size() * 2);
      for (const auto& item : items) hashes.push_back(key_of(item).hash());
      resize(4 * items.size());
    }
  }

  // After the item at some position was erased: positions after it moved down by one.
  template <class Items>
  void erased(const Items& items, std::size_t pos) {
    if (!large()) return;
    // Tests the count after the erasure, so the caller must have removed the item already.
    if (items.size() <= SMALL) {
      clear();
      return;
    }
    hashes.erase(hashes.begin() + static_cast<std::ptrdiff_t>(pos));
    // Every position behind the erased one has changed, so the slots are refilled from the stored
    // hashes. That takes time linear in the table size but hashes no key; the table keeps its
    // size.
    resize(slots.size());
  }

 private:
  void resize(std::size_t count) {  // count: a power of two, more than twice the items
    // Rounds a count that is no power of two up to one: 36 takes six doublings to 64 and leaves
    // shift at 58.
    std::size_t size = 1;
    shift = 64;
    while (size < count) size <<= 1, --shift;
    slots.assign(size, 0);
    for (std::size_t pos = 0; pos < hashes.size(); ++pos) place(pos);
  }
  // Takes the first free slot without comparing keys, so the key must not be in the table yet and
  // a slot must be free.
  void place(std::size_t pos) {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = home(hashes[pos]);
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = static_cast<std::uint32_t>(pos + 1);
  }
};

// The items of a Dict or a Set, their index and the count of the handles that hold them, in one allocation: the
// items live in the block's own tail. A block held by one handle that outgrows its tail moves to a larger block (the
// handle follows it); a shared one cannot move, so its items move to an array of their own.
template <class Item>
struct ItemBlock {
  // Starts at one for whoever called make, who has to pass the block to a handle or release it.
  std::atomic<std::size_t> handles{1};
  Item* items;  // the tail, or an array of their own
  // The first count places hold constructed items; those from count up to capacity are raw memory.
  std::size_t count = 0;
  std::size_t capacity;
  // The block's append, erase and clear leave the index alone, so Dict and Set must update it
  // after each of them. Growing and copying carry it along, as the positions stay the same.
  HashIndex index;

  // Only make provides the memory behind the tail, so a block must not be created in any other
  // way.
  explicit ItemBlock(std::size_t tail_capacity) noexcept : items(tail()), capacity(tail_capacity) {}
  ~ItemBlock() {
    // The items were built in raw memory and need explicit destruction. The block's own memory is
    // freed by release, after this destructor.
    std::destroy_n(items, count);
    if (items != tail()) ::operator delete(items);
  }
  ItemBlock(const ItemBlock&) = delete;
  ItemBlock& operator=(const ItemBlock&) = delete;

  std::span<Item> span() noexcept { return {items, count}; }
  std::span<const Item> span() const noexcept { return {items, count}; }

  // A block of the derived type `Block` (which adds no member) with room for `capacity` items in its tail.
  template <class Block>
  static Block* make(std::size_t capacity) {
    // The tail offset is computed from the size of ItemBlock, so a member added in the derived
    // type would overlap the first item.
    static_assert(sizeof(Block) == sizeof(ItemBlock) && std::is_base_of_v<ItemBlock, Block>);
    // A capacity of 0 allocates the block without a tail, and the first append then grows it. The
    // constructor is noexcept, so the memory cannot be lost between the two steps.
    void* memory = ::operator new(tail_offset() + capacity * sizeof(Item));
    return new (memory) Block(capacity);
  }
  template <class Block>
  static void release(Block* block) noexcept {
    // A moved-from handle passes null. The release half of the ordering publishes what this holder
    // did to the items, and the acquire half lets the last holder see it before destroying them.
    if (block && block->handles.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      block->~Block();
      ::operator delete(block);
    }
  }
  template <class Block>
  static Block* share(Block* block) noexcept {
    // Relaxed order is enough because the caller's source handle keeps the block alive during the
    // increment.
    if (block) block->handles.fetch_add(1, std::memory_order_relaxed);
    return block;
  }

  // A new block holding copies of the items and the index of `from`.
  template <class Block>
  static Block* copy_of(const Block& from) {
    // The room is exactly the current count, so the first new item added to the copy makes it
    // grow.
    Block* block = make<Block>(from.count);
    try {
      // The count rises after each finished copy, so if one throws, the release below destroys
      // just those already made.
      for (; block->count < from.count; ++block->count) new (block->items + block->count) Item(from.items[block->count]);
      // The copies sit at the same positions as the originals, so no key is hashed again.
      block->index = from.index;
    } catch (...) {
      release(block);
      throw;
    }
    return block;
  }

  // Appends an item made of `args` to `*block` and returns it. The item is made before any other moves, so `args`
  // may refer to an item of the block.
  template <class Block, class... Args>
  static Item& append(Block*& block, Args&&... args) {
    Block* b = block;
    if (b->count < b->capacity) {
      // The count is raised only once the constructor has returned; if it throws, the block is as
      // it was.
      Item* item = new (b->items + b->count) Item(std::forward<Args>(args)...);
      ++b->count;
      return *item;
    }
    // Capacity goes 0, 4, 8, 16 and so on. This may replace the block behind the reference, so b
    // and earlier pointers to items must not be used afterwards.
    return *grow(block, std::max<std::size_t>(4, 2 * b->capacity), std::forward<Args>(args)...);
  }

  // Room for `n` items without a further allocation.
  template <class Block>
  static void reserve(Block*& block, std::size_t n) {
    // Never shrinks: a request at or below the present capacity does nothing.
    if (n > block->capacity) grow(block, n);
  }

  // Closes the gap by moving the later items down one place, which keeps insertion order, then
  // destroys the moved-from last one. pos must be below count.
  void erase(std::size_t pos) noexcept {
    std::move(items + pos + 1, items + count, items + pos);
    std::destroy_at(items + count - 1);
    --count;
  }
  // Keeps the memory and the capacity for later items.
  void clear() noexcept {
    std::destroy_n(items, count);
    count = 0;
  }

 private:
  // Where the tail starts: after the block, aligned for the items (which need no more than `new` gives).
  static constexpr std::size_t tail_offset() noexcept {
    static_assert(alignof(Item) <= alignof(std::max_align_t));
    // Rounds the block size up to the item alignment: 100 bytes with an alignment of 8 would give
    // 104.
    return (sizeof(ItemBlock) + alignof(Item) - 1) / alignof(Item) * alignof(Item);
  }
  Item* tail() noexcept { return reinterpret_cast<Item*>(reinterpret_cast<char*>(this) + tail_offset()); }
  const Item* tail() const noexcept {
    return reinterpret_cast<const Item*>(reinterpret_cast<const char*>(this) + tail_offset());
  }

  // Moves the items into room for `capacity` (more than they take), making one more of `args` first if given;
  // returns that one, or null when none is made.
  template <class Block, class... Args>
  static Item* grow(Block*& block, std::size_t capacity, Args&&... args) {
    // Once some items have moved, a throwing move could not be undone, so the moves must not
    // throw.
    static_assert(std::is_nothrow_move_constructible_v<Item>);
    Block* b = block;
    constexpr bool adding = sizeof...(Args) > 0;
    const std::size_t count = b->count;
    // With a count of one the caller is the sole holder, so no other handle points at the old
    // address. The acquire load pairs with the decrement of a former holder, whose accesses are
    // thereby finished before the items move.
    if (b->handles.load(std::memory_order_acquire) == 1) {
      Block* moved = make<Block>(capacity);
      if constexpr (adding) {
        try {
          new (moved->items + count) Item(std::forward<Args>(args)...);
        } catch (...) {
          // The new block's count is still 0, so this frees its memory without destroying items;
          // the old block is untouched.
          release(moved);
          throw;
        }
      }
      std::uninitialized_move_n(b->items, count, moved->items);
      moved->count = count + (adding ? 1 : 0);
      moved->index = std::move(b->index);
      // The old block keeps its count until here, so its destructor disposes of the moved-from
      // items.
      release(b);
      block = moved;
      return adding ? moved->items + count : nullptr;
    }
    Item* array = static_cast<Item*>(::operator new(capacity * sizeof(Item)));
    if constexpr (adding) {
      try {
        new (array + count) Item(std::forward<Args>(args)...);
      } catch (...) {
        ::operator delete(array);
        throw;
      }
    }
    std::uninitialized_move_n(b->items, count, array);
    std::destroy_n(b->items, count);
    // Only a separate array is freed. The tail belongs to the block and stays allocated, unused,
    // until the last handle goes.
    if (b->items != b->tail()) ::operator delete(b->items);
    b->items = array;
    b->capacity = capacity;
    b->count = count + (adding ? 1 : 0);
    return adding ? array + count : nullptr;
  }
};

namespace {

const auto entry_key = [](const Dict::Entry& e) -> const Value& { return e.first; };
const auto item_key = [](const Value& v) -> const Value& { return v; };

[[noreturn]] void wrong_kind(const char* expected, const Value& got) {
  throw TypeError(std::string("expected ") + expected + ", got " + type_name(got));
}

// A negative index counts from the end: with three items, -1 becomes 2, while -4 becomes -1 and
// throws, as does 3. With no items any index throws.
std::size_t normalize_index(std::int64_t i, std::size_t size, const char* what) {
  const auto n = static_cast<std::int64_t>(size);
  if (i < 0) i += n;
  if (i < 0 || i >= n) throw IndexError(std::string(what) + " index out of range");
  return static_cast<std::size_t>(i);
}

// The result depends on the order of the calls, so the tuples (1, 2) and (2, 1) generally hash
// differently.
std::size_t combine(std::size_t seed, std::size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// List

List::List() : items_(std::make_shared<std::vector<Value>>()) {}
List::List(std::initializer_list<Value> items) : items_(std::make_shared<std::vector<Value>>(items)) {}
List::List(std::vector<Value> items) : items_(std::make_shared<std::vector<Value>>(std::move(items))) {}
std::size_t List::size() const noexcept { return items_->size(); }
bool List::empty() const noexcept { return items_->empty(); }
// Unchecked and without negative indices, unlike at; i must be below size().
Value& List::operator[](std::size_t i) { return (*items_)[i]; }
const Value& List::operator[](std::size_t i) const { return (*items_)[i]; }
Value& List::at(std::int64_t i) { return (*items_)[normalize_index(i, items_->size(), "list")]; }
void List::append(Value v) { items_->push_back(std::move(v)); }
// A position past the end is clamped, so inserting at 10 into three items appends.
void List::insert(std::size_t pos, Value v) {
  items_->insert(items_->begin() + static_cast<std::ptrdiff_t>(std::min(pos, items_->size())), std::move(v));
}
// pos must name an existing item; it is not clamped as in insert.
void List::erase(std::size_t pos) { items_->erase(items_->begin() + static_cast<std::ptrdiff_t>(pos)); }
void List::clear() { items_->clear(); }
std::vector<Value>::iterator List::begin() noexcept { return items_->begin(); }
std::vector<Value>::iterator List::end() noexcept { return items_->end(); }
std::vector<Value>::const_iterator List::begin() const noexcept { return items_->cbegin(); }
std::vector<Value>::const_iterator List::end() const noexcept { return items_->cend(); }
// Only the list itself is new: containers nested in it remain shared with the original.
List List::copy() const { return List(*items_); }

// ---------------------------------------------------------------------------------------------------------------
// Tuple

namespace {
const std::shared_ptr<const std::vector<Value>>& empty_tuple_items() {
  // Default-made tuples share this one vector, which is possible because nobody can change it.
  // They therefore also count as the same object.
  static const auto empty = std::make_shared<const std::vector<Value>>();
  return empty;
}
}  // namespace

Tuple::Tuple() : items_(empty_tuple_items()) {}
Tuple::Tuple(std::initializer_list<Value> items) : items_(std::make_shared<const std::vector<Value>>(items)) {}
Tuple::Tuple(std::vector<Value> items) : items_(std::make_shared<const std::vector<Value>>(std::move(items))) {}
std::size_t Tuple::size() const noexcept { return items_->size(); }
bool Tuple::empty() const noexcept { return items_->empty(); }
const Value& Tuple::operator[](std::size_t i) const { return (*items_)[i]; }
const Value& Tuple::at(std::int64_t i) const { return (*items_)[normalize_index(i, items_->size(), "tuple")]; }
std::vector<Value>::const_iterator Tuple::begin() const noexcept { return items_->cbegin(); }
std::vector<Value>::const_iterator Tuple::end() const noexcept { return items_->cend(); }

// ---------------------------------------------------------------------------------------------------------------
// Dict

struct Dict::Data : ItemBlock<Dict::Entry> {
  using ItemBlock::ItemBlock;

  std::size_t find(const Value& key) const {
    std::size_t hash = 0;
    return index.find(span(), key, entry_key, hash);
  }
};

Dict::Dict() : Dict(Data::make<Data>(0)) {}
// Delegating: once the block is held, a key that fails below leaves it to the destructor.
Dict::Dict(std::initializer_list<Entry> entries) : Dict(Data::make<Data>(entries.size())) {
  // Going through set settles duplicate keys: the first occurrence fixes the place and the last
  // one the value, so a:1, b:2, a:3 gives a:3, b:2.
  for (const auto& [k, v] : entries) set(k, v);
}
Dict::Dict(const Dict& other) noexcept : data_(Data::share(other.data_)) {}
// The source is left without a block. It may be assigned to, copied or destroyed, but size(),
// find() and the like need a block.
Dict::Dict(Dict&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
Dict& Dict::operator=(const Dict& other) noexcept {
  // Sharing comes before releasing, so the source's block survives even when both handles hold the
  // same one or when other sits inside the old items.
  Data* previous = std::exchange(data_, Data::share(other.data_));
  Data::release(previous);
  return *this;
}
Dict& Dict::operator=(Dict&& other) noexcept {
  // The inner exchange empties other, the outer one installs its block, and the old block is
  // released last, since other may live inside it.
  if (this != &other) Data::release(std::exchange(data_, std::exchange(other.data_, nullptr)));
  return *this;
}
Dict::~Dict() { Data::release(data_); }
Dict Dict::with_capacity(std::size_t n) { return Dict(Data::make<Data>(n)); }
std::size_t Dict::size() const noexcept { return data_->count; }
bool Dict::empty() const noexcept { return data_->count == 0; }
void Dict::reserve(std::size_t n) { Data::reserve(data_, n); }
bool Dict::contains(const Value& key) const { return find(key) != nullptr; }
// The pointer holds until an insertion, erasure, reserve or clear on this dict moves or destroys
// the items.
const Value* Dict::find(const Value& key) const {
  const std::size_t pos = data_->find(key);
  return pos == HashIndex::NONE ? nullptr : &data_->items[pos].second;
}
Value* Dict::find(const Value& key) {
  const std::size_t pos = data_->find(key);
  return pos == HashIndex::NONE ? nullptr : &data_->items[pos].second;
}
const Value& Dict::at(const Value& key) const {
  if (const Value* v = find(key)) return *v;
  throw KeyError(key);
}
Value& Dict::at(const Value& key) {
  if (Value* v = find(key)) return *v;
  throw KeyError(key);
}
Value Dict::get(const Value& key, const Value& fallback) const {
  const Value* v = find(key);
  return v ? *v : fallback;
}
Value Dict::get(const Value& key) const { return get(key, Value()); }
// An equal key already present keeps its place and its original form: setting 1.0 where 1 is
// stored replaces the value and leaves the key 1.
void Dict::set(Value key, Value value) {
  std::size_t hash = 0;
  const std::size_t pos = data_->index.find(data_->span(), key, entry_key, hash);
  if (pos != HashIndex::NONE) {
    data_->items[pos].second = std::move(value);
    return;
  }
  // The lookup has to precede this, as the key is moved away here and hash was taken from it. The
  // span is read again below because the append may have put the items elsewhere.
  Data::append(data_, std::move(key), std::move(value));
  data_->index.added(data_->span(), entry_key, hash);
}
// Inserts a default Value for a missing key, so reading through it can grow the dict; find and at
// do not.
Value& Dict::operator[](const Value& key) {
  std::size_t hash = 0;
  const std::size_t pos = data_->index.find(data_->span(), key, entry_key, hash);
  if (pos != HashIndex::NONE) return data_->items[pos].second;
  Data::append(data_, key, Value());
  data_->index.added(data_->span(), entry_key, hash);
  // Reached through data_ again, since the append may have moved the items.
  return data_->items[data_->count - 1].second;
}
bool Dict::erase(const Value& key) {
  const std::size_t pos = data_->find(key);
  if (pos == HashIndex::NONE) return false;
  data_->erase(pos);
  // Needs the span after the erasure: its new size decides whether the table is rebuilt or
  // dropped.
  data_->index.erased(data_->span(), pos);
  return true;
}
// Acts on the shared block, so other handles to this dict find it empty too. The index must be
// cleared along with the items or it would refer to positions that are gone.
void Dict::clear() {
  data_->clear();
  data_->index.clear();
}
std::span<const Dict::Entry> Dict::entries() const noexcept { return std::as_const(*data_).span(); }
const Dict::Entry* Dict::begin() const noexcept { return data_->items; }
const Dict::Entry* Dict::end() const noexcept { return data_->items + data_->count; }
// A snapshot in insertion order; later changes to the dict do not reach the list.
List Dict::keys() const {
  List out;
  out.items().reserve(size());
  for (const auto& e : entries()) out.append(e.first);
  return out;
}
List Dict::values() const {
  List out;
  out.items().reserve(size());
  for (const auto& e : entries()) out.append(e.second);
  return out;
}
// Copies the entries one level deep; a list stored as a value stays shared between both dicts.
Dict Dict::copy() const { return Dict(Data::copy_of(*data_)); }

// ---------------------------------------------------------------------------------------------------------------
// Set

struct Set::Data : ItemBlock<Value> {
  using ItemBlock::ItemBlock;

  std::size_t find(const Value& v) const {
    std::size_t hash = 0;
    return index.find(span(), v, item_key, hash);
  }
};

Set::Set() : Set(Data::make<Data>(0)) {}
// Delegating: once the block is held, an item that fails below leaves it to the destructor.
Set::Set(std::initializer_list<Value> items) : Set(Data::make<Data>(items.size())) {
  // Items equal to an earlier one are dropped, so the room reserved may exceed the final count.
  for (const auto& v : items) add(v);
}
Set::Set(const Set& other) noexcept : data_(Data::share(other.data_)) {}
Set::Set(Set&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
Set& Set::operator=(const Set& other) noexcept {
  // Released only after the new block is shared and installed, for the same reasons as in Dict.
  Data* previous = std::exchange(data_, Data::share(other.data_));
  Data::release(previous);
  return *this;
}
Set& Set::operator=(Set&& other) noexcept {
  if (this != &other) Data::release(std::exchange(data_, std::exchange(other.data_, nullptr)));
  return *this;
}
Set::~Set() { Data::release(data_); }
std::size_t Set::size() const noexcept { return data_->count; }
bool Set::empty() const noexcept { return data_->count == 0; }
bool Set::contains(const Value& v) const { return data_->find(v) != HashIndex::NONE; }
// Returns false and keeps the stored item when an equal one exists: adding 1.0 to a set holding 1
// changes nothing.
bool Set::add(Value v) {
  std::size_t hash = 0;
  if (data_->index.find(data_->span(), v, item_key, hash) != HashIndex::NONE) return false;
  Data::append(data_, std::move(v));
  data_->index.added(data_->span(), item_key, hash);
  return true;
}
bool Set::erase(const Value& v) {
  const std::size_t pos = data_->find(v);
  if (pos == HashIndex::NONE) return false;
  data_->erase(pos);
  data_->index.erased(data_->span(), pos);
  return true;
}
void Set::clear() {
  data_->clear();
  data_->index.clear();
}
std::span<const Value> Set::items() const noexcept { return std::as_const(*data_).span(); }
const Value* Set::begin() const noexcept { return data_->items; }
const Value* Set::end() const noexcept { return data_->items + data_->count; }
Set Set::copy() const { return Set(Data::copy_of(*data_)); }

// ---------------------------------------------------------------------------------------------------------------
// Value accessors

bool Value::as_bool() const {
  // Tests the kind and not the truth: the integer 1 throws here.
  if (!is_bool()) wrong_kind("bool", *this);
  return std::get<bool>(v_);
}
std::int64_t Value::as_int() const {
  // A bool is rejected although it compares equal to 0 or 1, so callers that accept both must test
  // for it.
  if (!is_int()) wrong_kind("int", *this);
  return std::get<std::int64_t>(v_);
}
double Value::as_float() const {
  // Integers are widened, which rounds where a double has no exact form, beyond 2^53 in magnitude.
  // A bool is not accepted.
  if (is_int()) return static_cast<double>(std::get<std::int64_t>(v_));
  if (!is_float()) wrong_kind("float", *this);
  return std::get<double>(v_);
}
const std::string& Value::as_str() const {
  if (!is_str()) wrong_kind("str", *this);
  return std::get<Str>(v_).text;
}
const Bytes& Value::as_bytes() const {
  if (!is_bytes()) wrong_kind("bytes", *this);
  return std::get<Bytes>(v_);
}
List& Value::as_list() {
  if (!is_list()) wrong_kind("list", *this);
  return std::get<List>(v_);
}
const List& Value::as_list() const {
  if (!is_list()) wrong_kind("list", *this);
  return std::get<List>(v_);
}
const Tuple& Value::as_tuple() const {
  if (!is_tuple()) wrong_kind("tuple", *this);
  return std::get<Tuple>(v_);
}
Set& Value::as_set() {
  if (!is_set()) wrong_kind("set", *this);
  return std::get<Set>(v_);
}
const Set& Value::as_set() const {
  if (!is_set()) wrong_kind("set", *this);
  return std::get<Set>(v_);
}
Dict& Value::as_dict() {
  if (!is_dict()) wrong_kind("dict", *this);
  return std::get<Dict>(v_);
}
const Dict& Value::as_dict() const {
  if (!is_dict()) wrong_kind("dict", *this);
  return std::get<Dict>(v_);
}
const ObjectPtr& Value::as_object() const {
  if (!is_object()) wrong_kind("object", *this);
  return std::get<ObjectPtr>(v_);
}

// ---------------------------------------------------------------------------------------------------------------
// Value operations

Value Value::operator[](const Value& key) const {
  switch (kind()) {
    case Kind::Dict:
      return std::get<Dict>(v_).at(key);
    case Kind::List:
    case Kind::Tuple: {
      const bool list = is_list();
      const auto& items = list ? std::get<List>(v_).items() : std::get<Tuple>(v_).items();
      const char* what = list ? "list" : "tuple";
      if (key.is_int() || key.is_bool()) {
        // Bools index as 0 and 1, so true picks the second item. They are converted here because
        // as_int refuses them.
        const std::int64_t i = key.is_bool() ? (key.as_bool() ? 1 : 0) : key.as_int();
        return items[normalize_index(i, items.size(), what)];
      }
      throw TypeError(std::string(what) + " indices must be integers or slices, not " + type_name(key));
    }
    case Kind::Object:
      return std::get<ObjectPtr>(v_)->get_item(key);
    default:
      // Texts and bytes end here as well: they have a length but no indexing.
      throw TypeError("'" + type_name(*this) + "' object is not subscriptable");
  }
}

Value Value::attr(std::string_view name) const {
  if (is_object()) return std::get<ObjectPtr>(v_)->get_attr(name);
  throw AttributeError("'" + type_name(*this) + "' object has no attribute '" + std::string(name) + "'");
}

std::size_t Value::len() const {
  switch (kind()) {
    case Kind::Str:
      // Counts code points and not bytes, so a two-byte letter such as é has length 1; the whole
      // text is walked on each call.
      return code_point_count(std::get<Str>(v_).text);
    case Kind::Bytes:
      return std::get<Bytes>(v_).size();
    case Kind::List:
      return std::get<List>(v_).size();
    case Kind::Tuple:
      return std::get<Tuple>(v_).size();
    case Kind::Set:
      return std::get<Set>(v_).size();
    case Kind::Dict:
      return std::get<Dict>(v_).size();
    case Kind::Object:
      // An object without a length gives nullopt and falls through to the same error as a number.
      if (auto n = std::get<ObjectPtr>(v_)->length()) return *n;
      [[fallthrough]];
    default:
      throw TypeError("object of type '" + type_name(*this) + "' has no len()");
  }
}

namespace {
// Bools, integers and whole floats all hash through here, which is what makes true, 1 and 1.0 the
// same key.
std::size_t hash_integer(std::int64_t i) { return std::hash<std::int64_t>{}(i); }
}  // namespace

std::size_t Value::hash() const {
  switch (kind()) {
    case Kind::None:
      return 0x5bd1e995;
    case Kind::Bool:
      return hash_integer(std::get<bool>(v_) ? 1 : 0);
    case Kind::Int:
      return hash_integer(std::get<std::int64_t>(v_));
    case Kind::Float: {
      // Equal numbers hash alike: a float holding a whole number in the range of an int hashes as that integer.
      const double d = std::get<double>(v_);
      // The upper bound is exclusive because 2^63 does not fit an int64 and the cast would be
      // undefined. Infinity equals its own truncation but fails the range, and NaN fails the first
      // test; both use the double's hash.
      if (d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        return hash_integer(static_cast<std::int64_t>(d));
      }
      return std::hash<double>{}(d);
    }
    case Kind::Str:
      // Hashes the characters alone, to match the equality of an enumeration member with its plain
      // text.
      return std::hash<std::string_view>{}(std::get<Str>(v_).text);
    case Kind::Bytes:
      return combine(0xb17e5, std::hash<std::string_view>{}(std::get<Bytes>(v_).data));
    case Kind::Tuple: {
      std::size_t seed = 0x7e9e;
      // Throws when an item is unhashable, at any depth. An empty tuple yields the starting seed.
      for (const auto& item : std::get<Tuple>(v_)) seed = combine(seed, item.hash());
      return seed;
    }
    case Kind::Object:
      return std::get<ObjectPtr>(v_)->hash();
    default:
      // Lists, sets and dicts come here; their contents can change, which would invalidate a hash
      // already stored in an index.
      throw TypeError("unhashable type: '" + type_name(*this) + "'");
  }
}

namespace {

// Numeric view for cross-kind comparison: bool, int and float compare by value.
struct Number {
  // Tells which of the two fields below counts; the other is zero.
  bool is_float;
  std::int64_t i;
  double d;
};
std::optional<Number> as_number(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool:
      return Number{false, v.as_bool() ? 1 : 0, 0};
    case Kind::Int:
      return Number{false, v.as_int(), 0};
    case Kind::Float:
      return Number{true, 0, v.as_float()};
    default:
      return std::nullopt;
  }
}

// Exact comparison of an int64 with a double: -1, 0, 1, or 2 for unordered (NaN).
int compare_int_double(std::int64_t i, double d) {
  if (std::isnan(d)) return 2;
  // These two tests also catch the infinities and keep the cast below within range. -2^63 itself
  // is representable and passes on.
  if (d >= 9223372036854775808.0) return -1;
  if (d < -9223372036854775808.0) return 1;
  // The whole parts are compared as integers, because converting i to double could round:
  // 9007199254740993 would then equal 9007199254740992.0.
  const double t = std::trunc(d);
  const auto ti = static_cast<std::int64_t>(t);
  if (i < ti) return -1;
  if (i > ti) return 1;
  // With equal whole parts the fraction decides: 2 against 2.5 gives -1, and -2 against -2.5 gives
  // 1, as truncation goes toward zero.
  if (d > t) return -1;
  if (d < t) return 1;
  return 0;
}

int compare_numbers(const Number& a, const Number& b) {
  if (!a.is_float && !b.is_float) return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
  if (a.is_float && b.is_float) {
    if (std::isnan(a.d) || std::isnan(b.d)) return 2;
    return a.d < b.d ? -1 : (a.d > b.d ? 1 : 0);
  }
  if (!a.is_float) return compare_int_double(a.i, b.d);
  const int c = compare_int_double(b.i, a.d);
  // The arguments were swapped, so the sign is turned back; the unordered 2 must stay 2 for the
  // callers.
  return c == 2 ? 2 : -c;
}

bool sequence_equal(const std::vector<Value>& a, const std::vector<Value>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  if (auto na = as_number(a)) {
    auto nb = as_number(b);
    // A number equals only another number, so 1 and the text 1 differ. NaN gives 2 and equals
    // nothing, itself included.
    return nb && compare_numbers(*na, *nb) == 0;
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::None:
      return true;
    case Kind::Str:
      return a.as_str() == b.as_str();
    case Kind::Bytes:
      return a.as_bytes() == b.as_bytes();
    case Kind::List:
      // Identity settles the case without a walk, and makes a list equal to itself even if it
      // holds a NaN.
      return a.as_list().is(b.as_list()) || sequence_equal(a.as_list().items(), b.as_list().items());
    case Kind::Tuple:
      return a.as_tuple().is(b.as_tuple()) || sequence_equal(a.as_tuple().items(), b.as_tuple().items());
    case Kind::Set: {
      const Set& x = a.as_set();
      const Set& y = b.as_set();
      if (x.is(y)) return true;
      if (x.size() != y.size()) return false;
      // One direction is enough: the sizes match and the items of a set are distinct.
      return std::all_of(x.begin(), x.end(), [&](const Value& v) { return y.contains(v); });
    }
    case Kind::Dict: {
      const Dict& x = a.as_dict();
      const Dict& y = b.as_dict();
      if (x.is(y)) return true;
      if (x.size() != y.size()) return false;
      // Order plays no part, as each key is looked up in the other dict.
      for (const auto& [k, v] : x) {
        const Value* other = y.find(k);
        if (!other || !(v == *other)) return false;
      }
      return true;
    }
    case Kind::Object: {
      const ObjectPtr& x = a.as_object();
      const ObjectPtr& y = b.as_object();
      // Asks the left object only, so a type's equals should give the same answer from both sides.
      return x == y || x->equals(*y);
    }
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Object defaults

std::string Object::type_name() const { return class_name(*this); }
std::string Object::repr() const {
  // Built by appending: g++ 12 -O3 warns falsely (-Wrestrict) on "<" + std::string.
  std::string out = "<";
  out += type_name();
  out += " object>";
  return out;
}
std::string Object::str() const { return repr(); }
Value Object::get_attr(std::string_view name) const { throw_no_attribute(name); }
Value Object::get_item(const Value&) const { throw TypeError("'" + type_name() + "' object is not subscriptable"); }
bool Object::equals(const Object& other) const { return this == &other; }
// Hashes the address to match equality by identity above; a type that changes equals must change
// this with it.
std::size_t Object::hash() const { return std::hash<const void*>{}(this); }
bool Object::truthy() const {
  auto n = length();
  // Without a length an object is true; with one, it is false when empty.
  return !n || *n != 0;
}
std::optional<std::size_t> Object::length() const { return std::nullopt; }
void Object::throw_no_attribute(std::string_view name) const {
  throw AttributeError("'" + type_name() + "' object has no attribute '" + std::string(name) + "'");
}

// ---------------------------------------------------------------------------------------------------------------
// Free helpers

bool truthy(const Value& v) {
  switch (v.kind()) {
    case Kind::None:
      return false;
    case Kind::Bool:
      return v.as_bool();
    case Kind::Int:
      return v.as_int() != 0;
    case Kind::Float:
      // Negative zero is false, while NaN is true because it differs from zero.
      return v.as_float() != 0.0;
    case Kind::Str:
      return !v.as_str().empty();
    case Kind::Bytes:
      return !v.as_bytes().empty();
    case Kind::List:
      return !v.as_list().empty();
    case Kind::Tuple:
      return !v.as_tuple().empty();
    case Kind::Set:
      return !v.as_set().empty();
    case Kind::Dict:
      return !v.as_dict().empty();
    case Kind::Object:
      return v.as_object()->truthy();
  }
  return false;
}

std::string type_name(const Value& v) {
  switch (v.kind()) {
    case Kind::None:
      return "NoneType";
    case Kind::Bool:
      return "bool";
    case Kind::Int:
      return "int";
    case Kind::Float:
      return "float";
    case Kind::Str:
      // An enumeration member reports the name of its enumeration, so error messages show that
      // instead of str.
      if (const TextEnumInfo* e = v.enumeration()) return std::string(e->type_name);
      return "str";
    case Kind::Bytes:
      return "bytes";
    case Kind::List:
      return "list";
    case Kind::Tuple:
      return "tuple";
    case Kind::Set:
      return "set";
    case Kind::Dict:
      return "dict";
    case Kind::Object:
      return v.as_object()->type_name();
  }
  return "object";
}

std::string type_display(const Value& v) { return "<class '" + type_name(v) + "'>"; }

// Compares identity and not content. Numbers, texts and bytes have none, so they give false even
// when a value is compared with itself.
bool same_object(const Value& a, const Value& b) noexcept {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::List:
      return std::get<List>(a.storage()).is(std::get<List>(b.storage()));
    case Kind::Tuple:
      return std::get<Tuple>(a.storage()).is(std::get<Tuple>(b.storage()));
    case Kind::Set:
      return std::get<Set>(a.storage()).is(std::get<Set>(b.storage()));
    case Kind::Dict:
      return std::get<Dict>(a.storage()).is(std::get<Dict>(b.storage()));
    case Kind::Object:
      return std::get<ObjectPtr>(a.storage()) == std::get<ObjectPtr>(b.storage());
    case Kind::None:
      return true;
    default:
      return false;
  }
}

namespace {

[[noreturn]] void not_orderable(const Value& a, const Value& b) {
  throw TypeError("'<' not supported between instances of '" + type_name(a) + "' and '" + type_name(b) + "'");
}

bool sequence_less(const std::vector<Value>& a, const std::vector<Value>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Equality is tried first, so equal items that have no order do not throw: two lists that both
    // start with an equal dict are decided by what follows it.
    if (a[i] == b[i]) continue;
    return less(a[i], b[i]);
  }
  // With no difference in the common part the shorter one is less: [1] comes before [1, 0].
  return a.size() < b.size();
}

}  // namespace

bool less(const Value& a, const Value& b) {
  if (auto na = as_number(a)) {
    auto nb = as_number(b);
    if (!nb) not_orderable(a, b);
    // Only -1 counts as less, so a comparison with NaN is false in both directions.
    return compare_numbers(*na, *nb) == -1;
  }
  if (a.kind() != b.kind()) not_orderable(a, b);
  switch (a.kind()) {
    case Kind::Str:
      // UTF-8 byte order is code point order.
      return a.as_str() < b.as_str();
    case Kind::Bytes:
      return a.as_bytes().data < b.as_bytes().data;
    case Kind::List:
      return sequence_less(a.as_list().items(), b.as_list().items());
    case Kind::Tuple:
      return sequence_less(a.as_tuple().items(), b.as_tuple().items());
    default:
      // None, sets, dicts and objects have no order, not even against their own kind.
      not_orderable(a, b);
  }
}

namespace {

using CopyMemo = std::unordered_map<const void*, Value>;

// The memo maps the identity of a source container to its copy, so one that is reached twice is
// copied once: in [x, x] both items of the result are the same new list.
Value deep_copy(const Value& v, CopyMemo& memo) {
  switch (v.kind()) {
    case Kind::List: {
      const List& src = v.as_list();
      if (auto it = memo.find(src.identity()); it != memo.end()) return it->second;
      List out;
      // Registered before its items are copied, so a list that contains itself finds this entry
      // and the recursion ends. The entry shares its storage with out and so sees the items added
      // below.
      memo.emplace(src.identity(), out);
      for (const Value& item : src) out.append(deep_copy(item, memo));
      return out;
    }
    case Kind::Tuple: {
      const Tuple& src = v.as_tuple();
      if (auto it = memo.find(src.identity()); it != memo.end()) return it->second;
      std::vector<Value> items;
      items.reserve(src.size());
      for (const Value& item : src) items.push_back(deep_copy(item, memo));
      Value out = Tuple(std::move(items));
      // A tuple cannot be filled after it is made, so unlike the other containers it enters the
      // memo only once its items exist.
      memo.emplace(src.identity(), out);
      return out;
    }
    case Kind::Set: {
      const Set& src = v.as_set();
      if (auto it = memo.find(src.identity()); it != memo.end()) return it->second;
      Set out;
      memo.emplace(src.identity(), out);
      // Adding hashes or compares the copied items anew; the index of the source is not reused.
      for (const Value& item : src) out.add(deep_copy(item, memo));
      return out;
    }
    case Kind::Dict: {
      const Dict& src = v.as_dict();
      if (auto it = memo.find(src.identity()); it != memo.end()) return it->second;
      Dict out;
      memo.emplace(src.identity(), out);
      for (const auto& [key, value] : src) out.set(deep_copy(key, memo), deep_copy(value, memo));
      return out;
    }
    default:
      // Numbers, texts and bytes come back as they are. Objects do too: the copy refers to the
      // same object as the original.
      return v;
  }
}

}  // namespace

Value deep_copy(const Value& v) {
  // A fresh memo for each call, so two calls on the same value give copies independent of each
  // other.
  CopyMemo memo;
  return deep_copy(v, memo);
}

}  // namespace vemo_core
