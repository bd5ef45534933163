// Reads a JSON array of clauses from the file named on the command line and
// prints pinyin-pro's toneless syllables of each, as a JSON array of arrays.
'use strict';
const fs = require('fs');
const { pinyin } = require('pinyin-pro');

const clauses = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const readings = clauses.map((clause) => pinyin(clause, { toneType: 'none', type: 'array' }));
process.stdout.write(JSON.stringify(readings));
