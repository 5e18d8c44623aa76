#include "tabrix/json_reader.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <cstring>

namespace {

// Deeper documents are left to Qt, whose own limit (1024) then applies.
constexpr int kMaxDepth = 64;

// At most 18 digits always fit a qlonglong, which is what Qt gives for them.
constexpr int kMaxDigits = 18;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass over the text; every member returns false the moment the text leaves the subset.
class DirectReader {
 public:
  DirectReader(const char* begin, const char* end) : p_(begin), end_(end) {}

  bool document(QVariant* out) {
    skipSpace();
    if (p_ == end_ || (*p_ != '{' && *p_ != '[')) return false;
    if (!value(out, 0)) return false;
    skipSpace();
    return p_ == end_;
  }

 private:
  // JSON's four whitespace characters; Qt takes no others either.
  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool at(char c) const { return p_ != end_ && *p_ == c; }

  // REQUIRES: p_ at the value's first character.
  bool value(QVariant* out, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        QString text;
        if (!string(&text)) return false;
        *out = std::move(text);
        return true;
      }
      case 't':
        return literal("true", QVariant(true), out);
      case 'f':
        return literal("false", QVariant(false), out);
      case 'n':
        return literal("null", QVariant::fromValue(nullptr), out);
      default:
        return number(out);
    }
  }

  bool object(QVariant* out, int depth) {
    if (depth > kMaxDepth) return false;
    *out = QVariant(QMetaType::fromType<QVariantMap>());
    QVariantMap& map = *static_cast<QVariantMap*>(out->data());
    return members('}', [&] {
      QString key;
      if (!at('"') || !string(&key)) return false;
      skipSpace();
      if (!at(':')) return false;
      ++p_;
      skipSpace();
      // A repeated key: the last value wins, as in Qt's result.
      return value(&map[key], depth);
    });
  }

  bool array(QVariant* out, int depth) {
    if (depth > kMaxDepth) return false;
    *out = QVariant(QMetaType::fromType<QVariantList>());
    QVariantList& list = *static_cast<QVariantList*>(out->data());
    return members(']', [&] { return value(&list.emplaceBack(), depth); });
  }

  // The members of an object or the elements of an array, each read by readOne, separated
  // by commas, up to the closing bracket.
  // REQUIRES: p_ at the opening bracket.
  template <typename ReadOne>
  bool members(char close, const ReadOne& readOne) {
    ++p_;
    skipSpace();
    if (at(close)) {
      ++p_;
      return true;
    }
    for (;;) {
      skipSpace();
      if (!readOne()) return false;
      skipSpace();
      if (at(close)) {
        ++p_;
        return true;
      }
      if (!at(',')) return false;
      ++p_;
    }
  }

  bool literal(const char* word, const QVariant& meaning, QVariant* out) {
    const auto length = static_cast<qsizetype>(strlen(word));
    if (end_ - p_ < length || memcmp(p_, word, length) != 0) return false;
    p_ += length;
    *out = meaning;
    return true;
  }

  // A whole number of at most kMaxDigits digits without a leading zero; a fraction or an
  // exponent is Qt's to read.
  bool number(QVariant* out) {
    const bool negative = at('-');
    if (negative) ++p_;
    if (p_ == end_ || !isDigit(*p_)) return false;
    const char* digits = p_;
    qlonglong magnitude = 0;
    while (p_ != end_ && isDigit(*p_)) {
      if (p_ - digits == kMaxDigits) return false;
      magnitude = magnitude * 10 + (*p_++ - '0');
    }
    if (p_ - digits > 1 && *digits == '0') return false;
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    *out = negative ? -magnitude : magnitude;
    return true;
  }

  // REQUIRES: p_ at the opening quote.
  bool string(QString* out) {
    const char* start = ++p_;
    // The common case: printable ASCII without escapes, taken as it is.
    while (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x20 && static_cast<unsigned char>(*p_) < 0x80 &&
           *p_ != '"' && *p_ != '\\')
      ++p_;
    if (at('"')) {
      *out = QString::fromLatin1(start, p_ - start);
      ++p_;
      return true;
    }
    // Find the closing quote; no escape or UTF-8 sequence decodes to more UTF-16 units
    // than it has bytes, so the text before it bounds the result's length.
    const char* close = p_;
    while (close != end_ && *close != '"') close += (*close == '\\' && end_ - close > 1) ? 2 : 1;
    if (close == end_) return false;
    // Qt drops a byte order mark that opens a string (and keeps one anywhere else).
    if (close - start >= 3 && memcmp(start, "\xef\xbb\xbf", 3) == 0) return false;
    QString text(close - start, Qt::Uninitialized);
    char16_t* written = reinterpret_cast<char16_t*>(text.data());
    const char16_t* const first = written;
    p_ = start;
    while (p_ != close) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '\\') {
        if (!escape(close, &written)) return false;
      } else if (c >= 0x80) {
        if (!utf8Sequence(close, &written)) return false;
      } else if (c >= 0x20) {
        *written++ = c;
        ++p_;
      } else {
        return false;  // a raw control character
      }
    }
    text.resize(written - first);
    *out = std::move(text);
    p_ = close + 1;
    return true;
  }

  // REQUIRES: p_ at a backslash before `close`.
  bool escape(const char* close, char16_t** written) {
    if (close - p_ < 2) return false;
    char16_t unit;
    switch (p_[1]) {
      case '"': unit = '"'; break;
      case '\\': unit = '\\'; break;
      case '/': unit = '/'; break;
      case 'b': unit = '\b'; break;
      case 'f': unit = '\f'; break;
      case 'n': unit = '\n'; break;
      case 'r': unit = '\r'; break;
      case 't': unit = '\t'; break;
      case 'u': {
        if (close - p_ < 6) return false;
        unsigned code = 0;
        for (int i = 2; i < 6; ++i) {
          const int digit = hexValue(p_[i]);
          if (digit < 0) return false;
          code = code * 16 + digit;
        }
        // Surrogates, paired or lone, are Qt's to read.
        if (QChar::isSurrogate(code)) return false;
        *(*written)++ = static_cast<char16_t>(code);
        p_ += 6;
        return true;
      }
      default:
        return false;
    }
    *(*written)++ = unit;
    p_ += 2;
    return true;
  }

  // One well-formed UTF-8 sequence of two to four bytes (Unicode's table of well-formed
  // byte sequences): no overlong form, no surrogate, nothing above U+10FFFF.
  // REQUIRES: p_ at a byte of 0x80 or above, before `close`.
  bool utf8Sequence(const char* close, char16_t** written) {
    const auto lead = static_cast<unsigned char>(*p_);
    int length;
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    char32_t code;
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
      code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      code = lead & 0x0f;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      code = lead & 0x07;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return false;
    }
    if (close - p_ < length) return false;
    for (int i = 1; i < length; ++i) {
      const auto byte = static_cast<unsigned char>(p_[i]);
      if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xbf)) return false;
      code = (code << 6) | (byte & 0x3f);
    }
    if (QChar::requiresSurrogates(code)) {
      *(*written)++ = QChar::highSurrogate(code);
      *(*written)++ = QChar::lowSurrogate(code);
    } else {
      *(*written)++ = static_cast<char16_t>(code);
    }
    p_ += length;
    return true;
  }

  const char* p_;
  const char* const end_;
};

}  // namespace

bool readJsonDirect(const QByteArray& text, QVariant* out) {
  return DirectReader(text.constData(), text.constData() + text.size()).document(out);
}
