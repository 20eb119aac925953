// The blocking file work of provisioning: hashing, the image cache, the bundled payload and
// free-space figures.

#include "GuestProvisioner.h"

#include "core/AtomicFile.h"
#include "core/HeldFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QLocale>
#include <QStorageInfo>

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <type_traits>

namespace hosting {

namespace {

// OpenSSL's digest functions, loaded the first time an image is hashed rather than with the
// application: the library is large and the first window never needs it.
struct Digest {
    // A pointer stays null when the library or its symbol cannot be found, and loaded() then
    // answers false.
    decltype(&EVP_MD_CTX_new) newContext = nullptr;
    decltype(&EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) finish = nullptr;

    bool loaded() const { return newContext && freeContext && sha256 && init && update && finish; }

    // Resolves the functions on the first call and hands out the same table afterwards. The
    // language runs the initialiser of a local static once, even when several threads arrive
    // together. A failed load is kept as well: later calls get the same empty table and do not try
    // again.
    static const Digest& functions()
    {
        static const Digest digest = [] {
            Digest loaded;
            // The 3 asks for major version 3 of the library.
            QLibrary library(QStringLiteral("crypto"), 3);
            if (!library.load())
                return loaded;
            const auto resolve = [&library](auto& function, const char* name) {
                // The parameter is a reference to a function pointer, so the reference has to be
                // stripped before the type can be the target of the cast.
                function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                    library.resolve(name));
            };
            resolve(loaded.newContext, "EVP_MD_CTX_new");
            resolve(loaded.freeContext, "EVP_MD_CTX_free");
            resolve(loaded.sha256, "EVP_sha256");
            resolve(loaded.init, "EVP_DigestInit_ex");
            resolve(loaded.update, "EVP_DigestUpdate");
            resolve(loaded.finish, "EVP_DigestFinal_ex");
            return loaded; // the library stays loaded for the process
        }();
        return digest;
    }
};

} // namespace

bool GuestProvisioner::needsProvisioning(const QString& guestDir)
{
    // The presence of the disk file alone decides; its content is not looked at.
    return !core::HeldFolder::entryAt(guestDir + u'/' + diskFileName).found();
}

QString GuestProvisioner::imageCacheDir(const QString& appSupport)
{
    return appSupport + u"/Velmora/runtime-image";
}

QString GuestProvisioner::cacheURL(const QString& digest, const QString& folder)
{
    // Lower case gives one digest one file name however it was written: "AB12" and "ab12" lead to
    // the same entry.
    return folder + u'/' + digest.toLower() + cacheSuffix;
}

// How many bytes lie between two progress reports: a two-hundredth of the total, but at least 1
// MiB. For 4,000,000,000 bytes the step is 20,000,000; for 100,000,000 the share would be 500,000,
// so 1,048,576 is used. A total of zero also gives the minimum, so the step is above zero.
qint64 GuestProvisioner::progressStep(qint64 totalBytes)
{
    constexpr qint64 minimum = 1 << 20;
    const qint64 share = totalBytes / 200;
    return share > minimum ? share : minimum;
}

// Reads the file through to its end in the calling thread, so the time grows with its size. The
// result is lower-case hex; a file that cannot be read, or a digest that cannot be started, throws
// core::FileError.
QString GuestProvisioner::sha256Hex(const QString& file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        throw core::FileError(file, u"Could not read: " + input.errorString());
    // OpenSSL's digest uses the processor's SHA extensions: about twice Qt's own speed on a
    // multi-gigabyte image.
    const Digest& evp = Digest::functions();
    if (!evp.loaded())
        throw core::FileError(file, QStringLiteral("Could not start the SHA-256 digest"));
    // The deleter is the free function found at run time, so the context is also released when a
    // read below throws.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(evp.newContext(),
                                                                          evp.freeContext);
    if (!context || evp.init(context.get(), evp.sha256(), nullptr) != 1)
        throw core::FileError(file, QStringLiteral("Could not start the SHA-256 digest"));
    // 4 MiB a read keeps the number of calls low for large images. The buffer can start
    // uninitialised because only the n bytes just read are hashed.
    QByteArray buffer(4 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = input.read(buffer.data(), buffer.size());
        if (n < 0)
            throw core::FileError(file, u"Could not read: " + input.errorString());
        if (n == 0)
            break;
        evp.update(context.get(), buffer.constData(), size_t(n));
    }
    // The array has room for the largest digest OpenSSL offers; SHA-256 fills 32 bytes of it,
    // which become 64 hex characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    evp.finish(context.get(), digest, &length);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

// A hit is a file whose content hashes to the digest, not just one with the right name, so each
// lookup of an existing file reads it in full. A damaged or unreadable file is a miss like an
// absent one, and the caller gets nullopt rather than an exception.
std::optional<QString> GuestProvisioner::cachedImage(const QString& digest, const QString& folder)
{
    const QString candidate = cacheURL(digest, folder);
    if (!QFileInfo(candidate).isFile())
        return std::nullopt;
    try {
        // sha256Hex() answers in lower case, while the digest passed in may be in upper case.
        if (sha256Hex(candidate).compare(digest, Qt::CaseInsensitive) == 0)
            return candidate;
    } catch (const core::FileError&) {
    }
    return std::nullopt;
}

// Keeps one image in the cache: the others go before the new one is copied, which frees their
// space first. The content is not compared with the digest here; cachedImage() does that at
// lookup.
void GuestProvisioner::cacheImage(const QString& file, const QString& digest, const QString& folder)
{
    core::ensureFolder(folder, core::FileAccess::Private);
    const core::HeldFolder cache(folder, {}, true);
    const QString target = cacheURL(digest, folder);
    const QByteArray targetName = QFile::encodeName(QFileInfo(target).fileName());
    QList<core::NativeName> names;
    try {
        names = cache.names();
    } catch (const core::FileError&) {
        // An unlistable folder counts as empty.
    }
    const QByteArray suffix = QFile::encodeName(cacheSuffix);
    for (const core::NativeName& name : names) {
        // The target is left out here and removed on its own below, so that it also goes when the
        // folder could not be listed.
        if (name.endsWith(suffix) && name != targetName)
            cache.removeEntryQuietly(name);
    }
    // QFile::copy() does not overwrite, so an entry of the same name would make the copy fail.
    cache.removeEntryQuietly(targetName);
    QFile source(file);
    if (!source.copy(target))
        throw core::FileError(target, u"Could not copy " + file + u": " + source.errorString());
}

// Puts the bundled seed into the guest folder and the service's code into the source folder. Both
// resources are checked before the first entry is removed, so an incomplete bundle leaves the
// installed files as they were. Failures arrive as exceptions.
bool GuestProvisioner::installBundledPayload(const QString& resourceURL, const QString& guestDir,
                                             const QString& sourceDir)
{
    const core::HeldFolder guest(guestDir, {}, true);
    const core::HeldFolder sources(sourceDir, {}, true);
    const QString seed = resourceURL + u'/' + seedResource;
    const QString serviceSource = resourceURL + u'/' + serviceSourceResource;
    if (!QFileInfo(seed).isFile() || !QFileInfo(serviceSource).isDir())
        throw ProvisionError::missingBundledPayload();

    // The bundled payload is the application's own and is taken as it stands; below the held
    // folders nothing is followed, and anything but files, folders and links is refused.
    const core::CopyRules rules{core::CopyRules::Special::refuse, false};
    const QFileInfo seedInfo(seed);
    const QByteArray seedTarget = QFile::encodeName(seedFileName);
    // The old seed goes first, and the new one is stored under seedFileName whatever the resource
    // itself is called.
    guest.removeEntryQuietly(seedTarget);
    guest.copyEntry(core::HeldFolder(seedInfo.path()), QFile::encodeName(seedInfo.fileName()),
                    seedTarget, rules);

    // Only the resource entries are replaced: the guest's secret file and anything else of
    // the folder stay.
    const core::HeldFolder bundled(serviceSource);
    // Goes by the names in the bundle, so an entry that only an earlier bundle had also stays in
    // the folder.
    for (const core::NativeName& name : bundled.names()) {
        sources.removeEntryQuietly(name);
        sources.copyEntry(bundled, name, name, rules);
    }
    return true;
}

// Deletes what interrupted downloads and installs left in the guest folder and returns the names
// that really went, sorted. A folder that cannot be opened or listed gives an empty list, and a
// file that cannot be removed is passed over and not reported.
QStringList GuestProvisioner::removeLeftovers(const QString& guestDir)
{
    QStringList removed;
    std::optional<core::HeldFolder> folder;
    QList<core::NativeName> names;
    try {
        folder.emplace(core::HeldFolder::at(guestDir));
        names = folder->names();
    } catch (const core::FileError&) {
        return removed;
    }
    for (const core::NativeName& name : names) {
        // Download files are known by their prefix, the two fixed names only by an exact match.
        if (!name.startsWith("velmora-dl-") && name != QFile::encodeName(downloadFileName) &&
            name != QFile::encodeName(installingFileName))
            continue;
        // Only files: a link or anything else the guest put there is not ours to follow.
        const core::EntryBelow entry = folder->entry(name);
        if (!entry.found() || entry.kind != core::EntryBelow::Kind::file)
            continue;
        try {
            folder->removeEntry(name);
            removed.append(QFile::decodeName(name));
        } catch (const core::FileError&) {
        }
    }
    removed.sort();
    return removed;
}

QString GuestProvisioner::freeDiskString(const QString& path)
{
    // Free space can be asked for before the folder exists: the path is shortened to its nearest
    // existing ancestor. With only "/a" present, "/a/b/c" becomes "/a/b" and then "/a". The loop
    // stops at a single slash, so an absolute path is not cut down to an empty text.
    QString place = QDir::cleanPath(path);
    while (!core::HeldFolder::entryAt(place).found() && place.count(u'/') >= 2)
        place = place.left(place.lastIndexOf(u'/'));
    const QStorageInfo storage(place);
    if (!storage.isValid() || storage.bytesAvailable() < 0)
        return QStringLiteral("unknown");
    // The C locale and powers of 1000 make the text the same on every computer: 12,345,678,901
    // bytes read "12.3 GB".
    return QLocale::c().formattedDataSize(storage.bytesAvailable(), 1, QLocale::DataSizeSIFormat);
}

} // namespace hosting
