// Dynamic values.
//
// A `Value` holds one of: None, bool, int (int64), float (double), str (UTF-8 text), bytes, list, tuple, set, dict,
// or an object (a shared pointer to a class derived from `Object`). Containers have reference semantics: copying a
// `Value` or a `List` copies a handle, so "the same list" is observable (`same_object`) and a callee can change the
// caller's container. Tuples and bytes are immutable, so sharing them is invisible.
//
// Keys compare by value across the numeric kinds: 1, 1.0 and true are one key (the first key object stays), "1" is
// another; lists, sets and dicts cannot be keys, since they can change. Operations that fail raise the library's
// error kinds with fixed messages (`KeyError`, `TypeError` "unhashable type: 'list'", ...).
//
// Text enumerations (option types whose members equal their text) are str values that carry the enumeration they
// belong to: `is_str()` holds and equality, hashing, text form and JSON are the text's, while `is_enum<E>()` tells a
// member from a plain text for the entries that accept members only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vemo_core {

class Value;
class Object;
using ObjectPtr = std::shared_ptr<Object>;

// ---------------------------------------------------------------------------------------------------------------
// Text enumerations

// Describes a text enumeration: a C++ `enum class` whose members 0..n-1 have the texts `values[i]`.
// An enumeration opts in by declaring `const TextEnumInfo& text_enum_info(E)` next to it (found by ADL).
struct TextEnumInfo {
  std::string_view type_name;                      // "OperationType"
  std::span<const std::string_view> member_names;  // "RETRIEVE", "STORE"
  std::span<const std::string_view> values;        // "retrieve", "store"
};

template <class E>
concept TextEnum = std::is_enum_v<E> && requires(E e) {
  { text_enum_info(e) } -> std::same_as<const TextEnumInfo&>;
};

template <TextEnum E>
std::string_view enum_text(E e) {
  return text_enum_info(e).values[static_cast<std::size_t>(e)];
}

// The member whose text is `text`; a `ValueError` "'x' is not a valid E" otherwise.
[[noreturn]] void throw_not_a_member(std::string_view text, const TextEnumInfo& info);
template <TextEnum E>
E enum_from_text(std::string_view text) {
  const TextEnumInfo& info = text_enum_info(E{});
  for (std::size_t i = 0; i < info.values.size(); ++i) {
    if (info.values[i] == text) return static_cast<E>(i);
  }
  throw_not_a_member(text, info);
}

// ---------------------------------------------------------------------------------------------------------------
// Scalars held by value

struct Bytes {
  std::string data;  // raw bytes, not text

  Bytes() = default;
  explicit Bytes(std::string bytes) : data(std::move(bytes)) {}
  explicit Bytes(std::string_view bytes) : data(bytes) {}
  explicit Bytes(const char* bytes) : data(bytes) {}
  std::size_t size() const noexcept { return data.size(); }
  bool empty() const noexcept { return data.empty(); }
  friend bool operator==(const Bytes&, const Bytes&) = default;
  friend auto operator<=>(const Bytes&, const Bytes&) = default;
};

// A str value: its text and, for a member of a text enumeration, that enumeration.
struct Str {
  std::string text;
  const TextEnumInfo* enumeration = nullptr;
};

// ---------------------------------------------------------------------------------------------------------------
// Containers (handles to shared storage; member functions that need a complete Value are defined below it)

class List {
 public:
  List();
  List(std::initializer_list<Value> items);
  explicit List(std::vector<Value> items);

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  Value& operator[](std::size_t i);
  const Value& operator[](std::size_t i) const;
  // Index with negative counting from the end; an `IndexError` "list index out of range" when outside.
  Value& at(std::int64_t i);
  void append(Value v);
  void insert(std::size_t pos, Value v);
  void erase(std::size_t pos);
  void clear();
  std::vector<Value>& items() noexcept { return *items_; }
  const std::vector<Value>& items() const noexcept { return *items_; }
  std::vector<Value>::iterator begin() noexcept;
  std::vector<Value>::iterator end() noexcept;
  std::vector<Value>::const_iterator begin() const noexcept;
  std::vector<Value>::const_iterator end() const noexcept;
  // A new list holding the same elements (a shallow copy).
  List copy() const;
  bool is(const List& other) const noexcept { return items_ == other.items_; }
  const void* identity() const noexcept { return items_.get(); }

 private:
  std::shared_ptr<std::vector<Value>> items_;
};

class Tuple {
 public:
  Tuple();
  Tuple(std::initializer_list<Value> items);
  explicit Tuple(std::vector<Value> items);

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  const Value& operator[](std::size_t i) const;
  const Value& at(std::int64_t i) const;  // `IndexError` "tuple index out of range"
  const std::vector<Value>& items() const noexcept { return *items_; }
  std::vector<Value>::const_iterator begin() const noexcept;
  std::vector<Value>::const_iterator end() const noexcept;
  bool is(const Tuple& other) const noexcept { return items_ == other.items_; }
  const void* identity() const noexcept { return items_.get(); }

 private:
  std::shared_ptr<const std::vector<Value>> items_;
};

struct HashIndex;  // detail of Dict and Set

// An insertion-ordered mapping with hashable keys.
class Dict {
 public:
  using Entry = std::pair<Value, Value>;

  Dict();
  Dict(std::initializer_list<Entry> entries);
  Dict(const Dict& other) noexcept;
  Dict(Dict&& other) noexcept;
  Dict& operator=(const Dict& other) noexcept;
  Dict& operator=(Dict&& other) noexcept;
  ~Dict();
  // An empty mapping with room for `n` entries in its one allocation.
  static Dict with_capacity(std::size_t n);

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  // Makes room for `n` entries.
  void reserve(std::size_t n);
  bool contains(const Value& key) const;
  // The value of `key`; a `KeyError` with the key when it is absent.
  const Value& at(const Value& key) const;
  Value& at(const Value& key);
  // The value of `key`, or null when absent.
  const Value* find(const Value& key) const;
  Value* find(const Value& key);
  Value get(const Value& key, const Value& fallback) const;
  Value get(const Value& key) const;  // None when absent
  // Inserts or replaces; a new key goes to the end, a replaced one keeps its place (and its first key object).
  void set(Value key, Value value);
  // The value for `key`, inserted as None at the end when absent.
  Value& operator[](const Value& key);
  bool erase(const Value& key);
  void clear();
  std::span<const Entry> entries() const noexcept;
  const Entry* begin() const noexcept;
  const Entry* end() const noexcept;
  List keys() const;
  List values() const;
  Dict copy() const;
  bool is(const Dict& other) const noexcept { return data_ == other.data_; }
  const void* identity() const noexcept { return data_; }

 private:
  struct Data;  // the entries, their index and the count of handles, in one block
  explicit Dict(Data* data) noexcept : data_(data) {}
  Data* data_;
};

// An insertion-ordered set of hashable values; its order is its display order.
class Set {
 public:
  Set();
  Set(std::initializer_list<Value> items);
  Set(const Set& other) noexcept;
  Set(Set&& other) noexcept;
  Set& operator=(const Set& other) noexcept;
  Set& operator=(Set&& other) noexcept;
  ~Set();

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  bool contains(const Value& v) const;
  // Adds `v` unless an equal value is present; returns whether it was added.
  bool add(Value v);
  bool erase(const Value& v);
  void clear();
  std::span<const Value> items() const noexcept;
  const Value* begin() const noexcept;
  const Value* end() const noexcept;
  Set copy() const;
  bool is(const Set& other) const noexcept { return data_ == other.data_; }
  const void* identity() const noexcept { return data_; }

 private:
  struct Data;  // the items, their index and the count of handles, in one block
  explicit Set(Data* data) noexcept : data_(data) {}
  Data* data_;
};

// ---------------------------------------------------------------------------------------------------------------
// Value

enum class Kind { None, Bool, Int, Float, Str, Bytes, List, Tuple, Set, Dict, Object };

class Value {
 public:
  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(std::nullopt_t) noexcept {}
  Value(bool b) noexcept : v_(b) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  Value(I i) noexcept : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) noexcept : v_(d) {}
  Value(float d) noexcept : v_(static_cast<double>(d)) {}
  Value(const char* s) : v_(Str{std::string(s)}) {}
  Value(std::string s) : v_(Str{std::move(s)}) {}
  Value(std::string_view s) : v_(Str{std::string(s)}) {}
  // A text as is, with the enumeration it may carry (for code that knows an enumeration only at run time).
  explicit Value(Str s) : v_(std::move(s)) {}
  Value(Bytes b) : v_(std::move(b)) {}
  Value(List l) : v_(std::move(l)) {}
  Value(Tuple t) : v_(std::move(t)) {}
  Value(Set s) : v_(std::move(s)) {}
  Value(Dict d) : v_(std::move(d)) {}
  template <class T>
    requires std::is_base_of_v<Object, T>
  Value(std::shared_ptr<T> object) : v_(ObjectPtr(std::move(object))) {
    if (!std::get<ObjectPtr>(v_)) v_ = std::monostate{};
  }
  template <TextEnum E>
  Value(E member) : v_(Str{std::string(enum_text(member)), &text_enum_info(member)}) {}
  template <class T>
  Value(std::optional<T> opt) {
    if (opt) *this = Value(std::move(*opt));
  }

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is_none() const noexcept { return kind() == Kind::None; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_int() const noexcept { return kind() == Kind::Int; }
  bool is_float() const noexcept { return kind() == Kind::Float; }
  // int or float, not bool
  bool is_number() const noexcept { return is_int() || is_float(); }
  bool is_str() const noexcept { return kind() == Kind::Str; }
  bool is_bytes() const noexcept { return kind() == Kind::Bytes; }
  bool is_list() const noexcept { return kind() == Kind::List; }
  bool is_tuple() const noexcept { return kind() == Kind::Tuple; }
  bool is_set() const noexcept { return kind() == Kind::Set; }
  bool is_dict() const noexcept { return kind() == Kind::Dict; }
  bool is_object() const noexcept { return kind() == Kind::Object; }
  template <class T>
  bool is() const noexcept {
    return is_object() && dynamic_cast<const T*>(std::get<ObjectPtr>(v_).get()) != nullptr;
  }
  // A member of the text enumeration E (not a plain text equal to one).
  template <TextEnum E>
  bool is_enum() const noexcept {
    return is_str() && std::get<Str>(v_).enumeration == &text_enum_info(E{});
  }
  const TextEnumInfo* enumeration() const noexcept { return is_str() ? std::get<Str>(v_).enumeration : nullptr; }

  // Accessors; a `TypeError` naming the expected and the actual kind when the value is of another kind.
  bool as_bool() const;
  std::int64_t as_int() const;
  double as_float() const;  // also accepts an int
  const std::string& as_str() const;
  const Bytes& as_bytes() const;
  List& as_list();
  const List& as_list() const;
  const Tuple& as_tuple() const;
  Set& as_set();
  const Set& as_set() const;
  Dict& as_dict();
  const Dict& as_dict() const;
  const ObjectPtr& as_object() const;
  template <class T>
  std::shared_ptr<T> as() const {
    return is_object() ? std::dynamic_pointer_cast<T>(std::get<ObjectPtr>(v_)) : nullptr;
  }
  // The member of E; a `ValueError` when the text is not one of its members' texts.
  template <TextEnum E>
  E as_enum() const {
    return enum_from_text<E>(as_str());
  }

  // Item lookup: a dict by key (`KeyError`), a list or tuple by integer index (`IndexError`, or the `TypeError`
  // "list indices must be integers or slices, not str"), an object through `Object::get_item`.
  Value operator[](const Value& key) const;
  // Attribute read: an object's `get_attr`; any other kind raises `AttributeError` "'list' object has no
  // attribute 'get'".
  Value attr(std::string_view name) const;
  // Number of elements (a text's code points); `TypeError` "object of type 'NoneType' has no len()".
  std::size_t len() const;
  // Hash consistent with equality; `TypeError` "unhashable type: 'list'" for lists, sets and dicts.
  std::size_t hash() const;

  friend bool operator==(const Value& a, const Value& b);

  using Storage = std::variant<std::monostate, bool, std::int64_t, double, Str, Bytes, List, Tuple, Set, Dict,
                               ObjectPtr>;
  const Storage& storage() const noexcept { return v_; }

 private:
  Storage v_;
};

// ---------------------------------------------------------------------------------------------------------------
// Objects

// Base of every class that travels inside a Value (chunks, messages, records, host handles).
class Object {
 public:
  virtual ~Object() = default;

  // The name shown by `type_name(value)`: by default the class's own unqualified name.
  virtual std::string type_name() const;
  // The quoted display form; by default "<TypeName object>". May throw when a value cannot be shown.
  virtual std::string repr() const;
  // The plain text form; by default the display form.
  virtual std::string str() const;
  // Attribute read by name; by default an `AttributeError` "'TypeName' object has no attribute 'name'".
  virtual Value get_attr(std::string_view name) const;
  // Item lookup; by default a `TypeError` "'TypeName' object is not subscriptable".
  virtual Value get_item(const Value& key) const;
  // Equality and hashing; by default identity.
  virtual bool equals(const Object& other) const;
  virtual std::size_t hash() const;
  // Truth; by default true, or the length when the class has one.
  virtual bool truthy() const;
  // Length when the class has one.
  virtual std::optional<std::size_t> length() const;

 protected:
  [[noreturn]] void throw_no_attribute(std::string_view name) const;
};

// ---------------------------------------------------------------------------------------------------------------
// Free helpers

// False for None, false, 0, 0.0, "", b"" and empty containers; an object's own truth otherwise.
bool truthy(const Value& v);
// "dict", "list", "str", "bytes", "int", "float", "bool", "NoneType", "tuple", "set", or an object's type name
// (a text enumeration member: the enumeration's name).
std::string type_name(const Value& v);
// The type itself as shown in messages: "<class 'list'>".
std::string type_display(const Value& v);
// Whether two values are the same container or object (not merely equal). Scalars are never the same object.
bool same_object(const Value& a, const Value& b) noexcept;
// a < b with the ordering of the values' kinds: numbers (bool counting as 0 or 1) among themselves, texts by code
// point, bytes, lists and tuples lexicographically. Other pairs raise `TypeError`
// "'<' not supported between instances of 'str' and 'int'".
bool less(const Value& a, const Value& b);

// A copy that shares no container with `v`: lists, tuples, sets and dicts are copied at every depth (a container
// met twice is copied once, so cycles and shared parts keep their shape); scalars and objects are shared.
Value deep_copy(const Value& v);

// Builds a List from any range of things convertible to Value.
template <class Range>
List to_list(const Range& range) {
  List out;
  for (const auto& item : range) out.append(Value(item));
  return out;
}

}  // namespace vemo_core

// Hashing for unordered containers keyed by Value.
template <>
struct std::hash<vemo_core::Value> {
  std::size_t operator()(const vemo_core::Value& v) const { return v.hash(); }
};
