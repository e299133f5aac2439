// Loads the pinned reference packages, or says plainly how to get them.
'use strict';

const path = require('path');

function requireReference(name) {
  try {
    return require(name);
  } catch (error) {
    if (error.code !== 'MODULE_NOT_FOUND') throw error;
    process.stderr.write(
      `interop: the reference package "${name}" is not installed in ${path.join(__dirname, 'node_modules')}; ` +
        'run scripts/setup (it runs "npm ci" there)\n'
    );
    process.exit(2);
  }
}

module.exports = { requireReference };
