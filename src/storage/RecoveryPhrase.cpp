/*
 * Draws a phrase of distinct words from a fixed table and later checks that the user has kept it.
 * generate() turns 32-bit draws into table indices; confirmationChallenge() picks two positions in
 * the result, and confirm() compares the user's answers at those positions. Randomness comes in
 * through the Draw argument, so a scripted source makes both steps repeatable. The word list is
 * the only state that phrases share, and it does not change once built.
 */
#include "RecoveryPhrase.h"

#include <QRandomGenerator>
#include <QSet>

#include <algorithm>

namespace storage {

namespace {

// Entries must stay distinct, because generate() rules out repeated indices, not repeated texts.
// They must also be lower case, since confirm() lower-cases only the typed side, and free of
// blanks, since blanks separate the words of the passphrase.
const char* const wordTable[] = {
    "acorn",    "alpine",   "amber",    "anchor",   "apple",    "apron",    "arrow",
    "aspen",    "atlas",    "autumn",   "badge",    "bagel",    "bamboo",   "banjo",
    "barley",   "basil",    "beacon",   "berry",    "bishop",   "bison",    "blanket",
    "blossom",  "bolt",     "bonfire",  "borrow",   "bottle",   "boulder",  "bramble",
    "brass",    "breeze",   "brick",    "bridge",   "bronze",   "brook",    "bucket",
    "buffalo",  "butter",   "cabin",    "cactus",   "camel",    "candle",   "canoe",
    "canyon",   "carbon",   "cargo",    "carpet",   "castle",   "cedar",    "cellar",
    "chalk",    "cherry",   "chess",    "chimney",  "cinnamon", "citrus",   "clay",
    "cliff",    "clover",   "cobalt",   "cocoa",    "coffee",   "comet",    "compass",
    "copper",   "coral",    "cotton",   "cradle",   "crane",    "crater",   "cricket",
    "crystal",  "cypress",  "daisy",    "dawn",     "delta",    "denim",    "desert",
    "diesel",   "dolphin",  "domino",   "donkey",   "drift",    "drum",     "dune",
    "eagle",    "easel",    "echo",     "elbow",    "elder",    "ember",    "engine",
    "estate",   "fabric",   "falcon",   "feather",  "fennel",   "ferry",    "fiddle",
    "fjord",    "flint",    "flute",    "forest",   "fossil",   "fountain", "fox",
    "freckle",  "frost",    "galaxy",   "garden",   "garlic",   "gazelle",  "gecko",
    "geyser",   "ginger",   "glacier",  "goblet",   "gondola",  "granite",  "grape",
    "gravel",   "grove",    "guitar",   "hammer",   "hammock",  "harbor",   "harvest",
    "hazel",    "heron",    "hickory",  "honey",    "horizon",  "hummus",   "iceberg",
    "iguana",   "indigo",   "ink",      "island",   "ivory",    "jacket",   "jaguar",
    "jasmine",  "jigsaw",   "juniper",  "kayak",    "kettle",   "kiwi",     "koala",
    "lagoon",   "lantern",  "lava",     "lemon",    "lentil",   "lilac",    "linen",
    "lizard",   "llama",    "lobster",  "locket",   "lotus",    "lumber",   "magnet",
    "mango",    "mantle",   "maple",    "marble",   "meadow",   "melon",    "mesa",
    "meteor",   "mint",     "mirror",   "mocha",    "monsoon",  "moss",     "mountain",
    "mustard",  "napkin",   "nectar",   "nickel",   "noodle",   "nutmeg",   "oasis",
    "ocean",    "olive",    "onion",    "opal",     "orbit",    "orchard",  "otter",
    "oyster",   "paddle",   "pagoda",   "palm",     "panda",    "pantry",   "papaya",
    "parrot",   "peach",    "pebble",   "pelican",  "pencil",   "penguin",  "pepper",
    "pigeon",   "pillow",   "pine",     "planet",   "plateau",  "plum",     "pocket",
    "polar",    "pond",     "poplar",   "poppy",    "porch",    "potato",   "praline",
    "prism",    "pumpkin",  "quartz",   "quill",    "rabbit",   "raccoon",  "radish",
    "raft",     "rainbow",  "raisin",   "raven",    "reef",     "ribbon",   "river",
    "roast",    "robin",    "rocket",   "rooster",  "rosemary", "ruby",     "saddle",
    "saffron",  "sage",     "salmon",   "sandal",   "sapphire", "sardine",  "satchel",
    "seagull",  "sesame",   "shadow",   "shell",    "shovel",   "sierra",   "silver",
    "sketch",   "slate",    "sleigh",   "smoke",    "snail",    "socket",   "sparrow",
    "spice",    "spiral",   "spruce",   "squash",   "stable",   "starling", "steam",
    "stone",    "storm",    "summit",   "sunset",   "syrup",    "tackle",   "talon",
    "tapestry", "teapot",   "temple",   "thimble",  "thunder",  "tiger",    "timber",
    "toast",    "tomato",   "torch",    "totem",    "trumpet",  "tulip",    "tumble",
    "tundra",   "turnip",   "turtle",   "umbrella", "urchin",   "valley",   "vanilla",
    "velvet",   "violet",   "volcano",  "waffle",   "walnut",   "walrus",   "wander",
    "wasabi",   "weasel",   "willow",   "window",   "winter",   "wisdom",   "wolf",
    "wren",     "yarn",     "yodel",    "zebra",    "zephyr",   "zinc",     "zinnia",
};

} // namespace

const QStringList& RecoveryPhrase::wordlist()
{
    // Built on the first call, and only once even when threads race for it, so later calls just
    // hand out the same list.
    static const QStringList list = [] {
        QStringList result;
        for (const char* word : wordTable)
            result.append(QString::fromLatin1(word));
        return result;
    }();
    return list;
}

RecoveryPhrase::Draw RecoveryPhrase::systemDraw()
{
    // QRandomGenerator::system() reads the operating system's cryptographically secure source.
    return [] { return QRandomGenerator::system()->generate(); };
}

// Loops until eight distinct indices have turned up, so `draw` must be able to yield that many
// different remainders; with a constant source it would never return.
RecoveryPhrase RecoveryPhrase::generate(const Draw& draw)
{
    const QStringList& list = wordlist();
    const auto size = quint32(list.size());
    QStringList chosen;
    QSet<quint32> drawn;
    while (chosen.size() < wordCount) {
        // With 315 words, a draw of 317 gives index 2, "amber"; a later draw of 2 gives the same
        // index and is skipped.
        const quint32 index = draw() % size;
        if (drawn.contains(index))
            continue; // a repeated word is discarded, never replaced by a neighbour
        drawn.insert(index);
        chosen.append(list.at(qsizetype(index)));
    }
    return RecoveryPhrase(chosen);
}

QList<int> RecoveryPhrase::confirmationChallenge(const Draw& draw) const
{
    // The size is the divisor below and release builds compile the assertion out, so callers must
    // not ask this of an empty phrase.
    Q_ASSERT(!m_words.isEmpty());
    const auto n = quint32(m_words.size());
    const quint32 first = draw();
    const quint32 second = draw();
    const int a = int(first % n);
    int b = int(second % n);
    // A clash moves b to the next position, wrapping at the end: with eight words, draws 15 and 23
    // both give 7, so b becomes 0 and the result is {0, 7}. The two can differ only if the phrase
    // has at least two words.
    if (b == a)
        b = (a + 1 == int(n)) ? 0 : a + 1;
    return {std::min(a, b), std::max(a, b)};
}

bool RecoveryPhrase::confirm(const QList<int>& indices, const QStringList& typed) const
{
    if (indices.size() != 2 || typed.size() != 2)
        return false;
    for (int pair = 0; pair < 2; ++pair) {
        const int index = indices.at(pair);
        // at() needs an index in range, so a challenge made for a longer phrase is refused here.
        if (index < 0 || index >= m_words.size())
            return false;
        // Only the answer is normalised: " Amber " matches "amber", but a phrase constructed with
        // capitals would not match at those words.
        if (typed.at(pair).trimmed().toLower() != m_words.at(index))
            return false;
    }
    return true;
}

} // namespace storage
