#include "tabrix/json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariantList>
#include <QVariantMap>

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

}  // namespace

bool parseJson(const QByteArray& text, QVariant* out) {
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

QByteArray toJson(const QVariant& value) {
  QJsonValue json = toJsonValue(value);
  if (json.isObject()) return QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact);
  if (json.isArray()) return QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact);
  // A lone scalar: written as the single element of an array, without the brackets.
  QByteArray wrapped = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact);
  return wrapped.mid(1, wrapped.size() - 2);
}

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
