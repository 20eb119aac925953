#pragma once

#include "core/StoredItems.h"
#include "platform/Setting.h"

#include <QByteArray>

// What the account side keeps in the preferences and the keyring.

// The account model's snapshot (stage, account id and e-mail, link, activity, last project
// name) as compact JSON stored as bytes, under "io.tovel.tarnwick.velmora.state-v1"; the other
// form is for a model made with a storage key of its own.
platform::Setting<QByteArray> accountSnapshotSetting();
platform::Setting<QByteArray> accountSnapshotSetting(const QString& storageKey);
// Where a snapshot that could not be read is set aside: the snapshot's key + ".unreadable".
platform::Setting<QByteArray> unreadableAccountSnapshotSetting(const QString& storageKey);

// Whether the service last confirmed the Live App switched on, and Docker sent with it (both
// false when absent).
platform::Setting<bool> liveAppBackendOnSetting();
platform::Setting<bool> liveAppSentDockerSetting();

// The Runners' protection switches, encoded as bytes (an empty map when absent).
platform::Setting<QByteArray> runnerProtectionSetting();

// The settings above under their own keys, and the account credential's keyring item.
core::StoredItems accountStoredItems();
