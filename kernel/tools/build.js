#!/usr/bin/env node
// Copies the reader kernel's web assets into <out>: the page, the eight kernel scripts and the
// script libraries from node_modules. The fonts are made separately (make_font.py).
'use strict';
const fs = require('fs');
const path = require('path');

const here = path.resolve(__dirname, '..');
const out = process.argv[2];
if (!out) {
  console.error('usage: build.js <output folder>');
  process.exit(2);
}

const files = [
  ['index.html', 'index.html'],
  ['kernel.01-core.js', 'kernel.01-core.js'],
  ['kernel.02-content.js', 'kernel.02-content.js'],
  ['kernel.03-pagetable.js', 'kernel.03-pagetable.js'],
  ['kernel.04-rendition.js', 'kernel.04-rendition.js'],
  ['kernel.05-highlights.js', 'kernel.05-highlights.js'],
  ['kernel.06-turn.js', 'kernel.06-turn.js'],
  ['kernel.07-selection.js', 'kernel.07-selection.js'],
  ['kernel.08-touch.js', 'kernel.08-touch.js'],
  ['node_modules/jszip/dist/jszip.min.js', 'jszip.min.js'],
  ['node_modules/epubjs/dist/epub.min.js', 'epub.min.js'],
  // MathML to SVG, for chapters with formulas: the web engine draws no MathML of its own.
  ['node_modules/mathjax/es5/mml-svg.js', 'mathjax-mml-svg.js'],
];

fs.mkdirSync(out, { recursive: true });
for (const [from, to] of files) {
  const src = path.join(here, from);
  if (!fs.existsSync(src)) {
    console.error(`missing ${src}` + (from.startsWith('node_modules') ? ' (run "npm ci" in kernel/)' : ''));
    process.exit(1);
  }
  fs.copyFileSync(src, path.join(out, to));
}
