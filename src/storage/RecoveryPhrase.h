#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace storage {

// The one secret of the encrypted Runner space: eight different words drawn at random from a
// fixed list. Joined with single blanks it is the space's passphrase (kept in the keyring), the
// very line the user copies, saves and prints, so that line opens the space by hand too; the
// cross-computer backup key is derived from the same words (core::phraseKeyForm). Never logged.
class RecoveryPhrase final {
public:
    // One unsigned 32-bit value from a random source.
    using Draw = std::function<quint32()>;

    static constexpr int wordCount = 8;

    explicit RecoveryPhrase(QStringList words)
        : m_words(std::move(words))
    {
    }

    // Eight distinct words of the list, in the order they were drawn. `draw` defaults to the
    // system's cryptographically secure source.
    static RecoveryPhrase generate(const Draw& draw = systemDraw());
    // The fixed list: 315 lower-case words in alphabetical order.
    static const QStringList& wordlist();
    static Draw systemDraw();

    const QStringList& words() const { return m_words; }
    // What goes to the space and the keyring: the words joined with blanks, as displayed.
    QString passphrase() const { return display(); }
    // The words joined with blanks: what the user reads, copies, saves and prints.
    QString display() const { return m_words.join(u' '); }

    // Two different word indices of this (non-empty) phrase, smaller first.
    QList<int> confirmationChallenge(const Draw& draw = systemDraw()) const;
    // True when both typed answers (trimmed, lower-cased) equal the words at both indices.
    bool confirm(const QList<int>& indices, const QStringList& typed) const;

    bool operator==(const RecoveryPhrase&) const = default;

private:
    QStringList m_words;
};

} // namespace storage
