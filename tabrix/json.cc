#include "tabrix/json.h"

#include "tabrix/json_reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariantList>
#include <QVariantMap>
#include <QtNumeric>
#include <algorithm>

namespace {

QJsonValue toJsonValue(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::QVariantMap: {
      QJsonObject object;
      const QVariantMap map = value.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) object.insert(it.key(), toJsonValue(it.value()));
      return object;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      QJsonArray array;
      for (const QVariant& element : value.toList()) array.append(toJsonValue(element));
      return array;
    }
    case QMetaType::QByteArray:
      // Qt 6 would read the bytes as UTF-8; the server's bytes are Latin-1.
      return QString::fromLatin1(value.toByteArray());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
      return value.toLongLong();
    default:
      if (!value.isValid()) return QJsonValue(QJsonValue::Null);
      return QJsonValue::fromVariant(value);
  }
}


// --- The direct writer: the bytes Qt's Compact JSON gives, without building a QJsonValue ---

bool hasSurrogate(QStringView text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
}

// Room for count more bytes at the end of *out, the capacity grown geometrically: the
// caller writes through the pointer and then cuts the array to where it stopped (written).
char* makeRoom(QByteArray* out, qsizetype count) {
  const qsizetype size = out->size();
  if (out->capacity() < size + count) out->reserve(std::max(size + count, 2 * out->capacity()));
  out->resize(size + count);
  return out->data() + size;
}

void written(QByteArray* out, const char* end) { out->resize(end - out->constData()); }

// The most bytes one UTF-16 unit or Latin-1 byte takes: a control character, escaped in six.
constexpr qsizetype kMaxBytesPerUnit = 6;

// One character below U+0080 as Qt's writer escapes it: quote, backslash and the control
// characters, the five short forms where there is one. Returns past the last byte written.
char* writeAscii(char16_t c, char* p) {
  if (c >= 0x20 && c != '"' && c != '\\') {
    *p++ = static_cast<char>(c);
    return p;
  }
  *p++ = '\\';
  switch (c) {
    case '"': *p++ = '"'; break;
    case '\\': *p++ = '\\'; break;
    case '\b': *p++ = 'b'; break;
    case '\f': *p++ = 'f'; break;
    case '\n': *p++ = 'n'; break;
    case '\r': *p++ = 'r'; break;
    case '\t': *p++ = 't'; break;
    default: {
      static const char kHex[] = "0123456789abcdef";
      *p++ = 'u';
      *p++ = '0';
      *p++ = '0';
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 0xf];
    }
  }
  return p;
}

// REQUIRES: text holds no surrogate (Qt's writer escapes a lone one; pairs take its road).
void writeString(QStringView text, QByteArray* out) {
  char* p = makeRoom(out, text.size() * kMaxBytesPerUnit + 2);
  *p++ = '"';
  for (QChar ch : text) {
    const char16_t c = ch.unicode();
    if (c < 0x80) {
      p = writeAscii(c, p);
    } else if (c < 0x800) {
      *p++ = static_cast<char>(0xc0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3f));
    } else {
      *p++ = static_cast<char>(0xe0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      *p++ = static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  *p++ = '"';
  written(out, p);
}

// Bytes as the Latin-1 text they hold.
void writeLatin1(const QByteArray& bytes, QByteArray* out) {
  char* p = makeRoom(out, bytes.size() * kMaxBytesPerUnit + 2);
  *p++ = '"';
  for (char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x80) {
      p = writeAscii(c, p);
    } else {
      *p++ = static_cast<char>(0xc0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  *p++ = '"';
  written(out, p);
}

void writeJson(const QVariant& value, QByteArray* out);

void writeMap(const QVariantMap& map, QByteArray* out) {
  // Keys in QVariantMap's order, which is Qt's JSON order for keys without surrogates.
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (hasSurrogate(it.key())) {
      out->append(toJsonThroughQt(map));
      return;
    }
  }
  out->append('{');
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it != map.begin()) out->append(',');
    writeString(it.key(), out);
    out->append(':');
    writeJson(it.value(), out);
  }
  out->append('}');
}

void writeJson(const QVariant& value, QByteArray* out) {
  switch (value.typeId()) {
    case QMetaType::QVariantMap:
      writeMap(*static_cast<const QVariantMap*>(value.constData()), out);
      return;
    case QMetaType::QVariantList: {
      const auto& list = *static_cast<const QVariantList*>(value.constData());
      out->append('[');
      for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0) out->append(',');
        writeJson(list[i], out);
      }
      out->append(']');
      return;
    }
    case QMetaType::QString: {
      const auto& text = *static_cast<const QString*>(value.constData());
      if (hasSurrogate(text)) break;
      writeString(text, out);
      return;
    }
    case QMetaType::QByteArray:
      writeLatin1(*static_cast<const QByteArray*>(value.constData()), out);
      return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
      out->append(QByteArray::number(value.toLongLong()));
      return;
    case QMetaType::Bool:
      out->append(value.toBool() ? "true" : "false");
      return;
    case QMetaType::Double: {
      const double number = value.toDouble();
      out->append(qIsFinite(number) ? QByteArray::number(number, 'g', QLocale::FloatingPointShortest)
                                    : QByteArray("null"));
      return;
    }
    case QMetaType::Nullptr:
      out->append("null");
      return;
    default:
      if (!value.isValid()) {
        out->append("null");
        return;
      }
      break;
  }
  // Kinds the server does not write itself (and text with surrogates): Qt's own road.
  out->append(toJsonThroughQt(value));
}

}  // namespace

bool parseJson(const QByteArray& text, QVariant* out) {
  return readJsonDirect(text, out) || parseJsonThroughQt(text, out);
}

bool parseJsonThroughQt(const QByteArray& text, QVariant* out) {
  QJsonParseError error;
  QJsonDocument document = QJsonDocument::fromJson(text, &error);
  if (error.error != QJsonParseError::NoError) {
    *out = QVariant();
    return false;
  }
  // Qt 6 gives whole numbers as qlonglong and other numbers as double.
  *out = document.toVariant();
  return true;
}

QByteArray toJsonThroughQt(const QVariant& value) {
  QJsonValue json = toJsonValue(value);
  if (json.isObject()) return QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact);
  if (json.isArray()) return QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact);
  // A lone scalar: written as the single element of an array, without the brackets.
  QByteArray wrapped = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact);
  return wrapped.mid(1, wrapped.size() - 2);
}

QByteArray toJson(const QVariant& value) {
  QByteArray out;
  out.reserve(256);
  writeJson(value, &out);
  return out;
}

void appendJson(const QVariant& value, QByteArray* out) { writeJson(value, out); }

QByteArray latin1Bytes(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::QString:
      return value.toString().toLatin1();
    case QMetaType::QByteArray:
      return value.toByteArray();
    default:
      return value.toString().toLatin1();
  }
}

bool isLatin1Text(const QVariant& value) {
  if (value.typeId() != QMetaType::QString) return false;
  const QString text = value.toString();
  for (QChar c : text) {
    if (c.unicode() > 0xff) return false;
  }
  return true;
}
