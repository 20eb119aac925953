#pragma once

#include <QFrame>
#include <QString>

class QLabel;

// A titled value on a softly filled rounded card: the key in small capitals above the value in
// a larger font with digits of one width. It takes the full width offered.
class StatCard final : public QFrame {
    Q_OBJECT
public:
    StatCard(const QString& key, const QString& value, QWidget* parent = nullptr);

    const QString& key() const { return m_key; }
    QString value() const;
    void setValue(const QString& value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_key;
    QLabel* m_value;
};
