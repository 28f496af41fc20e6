// The JavaScript gate (scripts/test.sh): the program's own page scripts (page/) and their tests
// (tests/page), with ESLint's recommended rules and a few of the house's. Run from the source
// root: resources/web/node_modules/.bin/eslint -c resources/web/eslint.config.js …
'use strict';

const js = require('@eslint/js');
const globals = require('globals');

const house = {
  curly: ['error', 'multi-line'],
  eqeqeq: 'error',
  'no-implicit-globals': 'error',
  'no-shadow': 'error',
  'no-var': 'error',
  'prefer-const': 'error',
};

module.exports = [
  js.configs.recommended,
  {
    // Classic scripts evaluated in the pages, beside the libraries whose globals they test for.
    files: ['resources/web/page/**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: {
        ...globals.browser,
        hljs: 'readonly',
        katex: 'readonly',
        mermaid: 'readonly',
        renderMathInElement: 'readonly',
      },
    },
    rules: { ...house, strict: ['error', 'function'] },
  },
  {
    files: ['tests/page/**/*.mjs'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: globals.node },
    rules: house,
  },
  {
    files: ['resources/web/eslint.config.js'],
    languageOptions: { sourceType: 'commonjs', globals: globals.node },
    rules: house,
  },
];
