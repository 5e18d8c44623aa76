/*
 * Extracts the few reply fields the load generator needs from one JSON object without building a
 * tree. JsonReader keeps a single cursor over the text; take, peek and the value readers skip
 * whitespace first and advance only past what they accept. scanReply reads the top-level members,
 * decoding __rc and Count as integers, __rcstr, __type and message as strings, and
 * LastEvaluatedKey's two key strings through readLastKey, while skipValue steps over every other
 * member. The result is false unless the input is one object followed by nothing but whitespace.
 */
#include "bench/tabrix/reply_scan.h"

#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

// Caps skipValue's recursion so that deeply nested replies fail instead of exhausting the stack.
constexpr int kMaxDepth = 512;

// JsonReader: a forward reader over JSON text that decodes strings and numbers it is asked
// for and skips every other value.
class JsonReader {
 public:
  JsonReader(const char* data, size_t size) : p_(data), end_(data + size) {}

  void skipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool atEnd() {
    skipSpace();
    return p_ == end_;
  }
  bool take(char c) {
    skipSpace();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool peek(char c) {
    skipSpace();
    return p_ < end_ && *p_ == c;
  }

  // A string literal into *out (UTF-8), or skipped when out is null.
  bool string(std::string* out) {
    if (!take('"')) return false;
    while (p_ < end_) {
      const char c = *p_++;
      if (c == '"') return true;
      // JSON requires control characters to be escaped, so a raw one rejects the string.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        if (out) out->push_back(c);
        continue;
      }
      if (p_ == end_) return false;
      const char e = *p_++;
      switch (e) {
        case '"': case '\\': case '/': if (out) out->push_back(e); break;
        case 'b': if (out) out->push_back('\b'); break;
        case 'f': if (out) out->push_back('\f'); break;
        case 'n': if (out) out->push_back('\n'); break;
        case 'r': if (out) out->push_back('\r'); break;
        case 't': if (out) out->push_back('\t'); break;
        case 'u': {
          uint32_t code;
          if (!hex4(&code)) return false;
          if (code >= 0xd800 && code < 0xdc00 && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
            p_ += 2;
            uint32_t low;
            if (!hex4(&low) || low < 0xdc00 || low > 0xdfff) return false;
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
          }
          if (out) appendUtf8(out, code);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  bool integer(int64_t* out) {
    skipSpace();
    const char* start = p_;
    if (!number()) return false;
    std::string text(start, p_);
    // A fraction or exponent makes it no integer, so an __rc of 200.0 fails the whole reply.
    if (text.find_first_of(".eE") != std::string::npos) return false;
    *out = strtoll(text.c_str(), nullptr, 10);
    return true;
  }

  // depth counts nested objects and arrays; strings, literals and numbers end the recursion.
  bool skipValue(int depth = 0) {
    if (depth > kMaxDepth) return false;
    skipSpace();
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        return string(nullptr);
      case '{':
        ++p_;
        if (take('}')) return true;
        do {
          if (!string(nullptr) || !take(':') || !skipValue(depth + 1)) return false;
        } while (take(','));
        return take('}');
      case '[':
        ++p_;
        if (take(']')) return true;
        do {
          if (!skipValue(depth + 1)) return false;
        } while (take(','));
        return take(']');
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

 private:
  bool literal(const char* word) {
    const size_t n = strlen(word);
    if (static_cast<size_t>(end_ - p_) < n || memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }

  // Accepts an optional minus and then any run of digits, '.', 'e', 'E', '+' and '-', needing at
  // least one of them; integer then converts the text with strtoll.
  bool number() {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    const char* digits = p_;
    while (p_ < end_ && ((*p_ >= '0' && *p_ <= '9') || *p_ == '.' || *p_ == 'e' || *p_ == 'E' ||
                         *p_ == '+' || *p_ == '-')) {
      ++p_;
    }
    return p_ > digits && p_ > start;
  }

  bool hex4(uint32_t* code) {
    if (end_ - p_ < 4) return false;
    *code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      *code <<= 4;
      if (c >= '0' && c <= '9') *code |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') *code |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') *code |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // Encodes in 1 to 4 bytes chosen by range: 0xe9 becomes 0xc3 0xa9.
  static void appendUtf8(std::string* out, uint32_t code) {
    if (code < 0x80) {
      out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out->push_back(static_cast<char>(0xc0 | (code >> 6)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
      out->push_back(static_cast<char>(0xe0 | (code >> 12)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
      out->push_back(static_cast<char>(0xf0 | (code >> 18)));
      out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
  }

  const char* p_;
  const char* end_;
};

// "LastEvaluatedKey": an object whose two key members are plain strings.
bool readLastKey(JsonReader* reader, ReplySummary* out) {
  // A value that is not an object, such as null, is skipped without setting hasLastKey; an empty
  // object still sets it, with no key strings read.
  if (!reader->take('{')) return reader->skipValue();
  out->hasLastKey = true;
  if (reader->take('}')) return true;
  do {
    std::string name;
    if (!reader->string(&name) || !reader->take(':')) return false;
    std::string* target = name == "HashKeyElement" ? &out->lastHash
                          : name == "RangeKeyElement" ? &out->lastRange : nullptr;
    // Key elements that are not strings, and unknown members, are skipped rather than rejected.
    if (target && reader->peek('"')) {
      if (!reader->string(target)) return false;
    } else if (!reader->skipValue()) {
      return false;
    }
  } while (reader->take(','));
  return reader->take('}');
}

}  // namespace

bool scanReply(const char* data, size_t size, ReplySummary* out) {
  *out = ReplySummary();
  JsonReader reader(data, size);
  if (!reader.take('{')) return false;
  if (!reader.take('}')) {
    do {
      std::string name;
      if (!reader.string(&name) || !reader.take(':')) return false;
      bool ok;
      if (name == "__rc") {
        ok = reader.integer(&out->rc);
      } else if (name == "Count") {
        ok = reader.integer(&out->count);
      } else if ((name == "__rcstr" || name == "__type" || name == "message") && reader.peek('"')) {
        ok = reader.string(name == "__rcstr" ? &out->rcstr : name == "__type" ? &out->type : &out->message);
      } else if (name == "LastEvaluatedKey") {
        ok = readLastKey(&reader, out);
      } else {
        ok = reader.skipValue();
      }
      if (!ok) return false;
    } while (reader.take(','));
    if (!reader.take('}')) return false;
  }
  // Any text after the object other than whitespace makes the reply invalid.
  return reader.atEnd();
}

}  // namespace bench
