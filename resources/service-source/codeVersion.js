// The version of the guest service's code that this application carries. The guest service
// itself is not part of this repository: this folder holds its placeholder, and the guest
// simulator (tools/guest-sim) reports the same version by default.
const CODE_VERSION = "sim";

module.exports = { CODE_VERSION };
