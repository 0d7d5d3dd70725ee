import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default defineConfig(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    languageOptions: { globals: globals.browser },
    rules: {
      ...reactHooks.configs.recommended.rules,
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
  {
    // The end-to-end harness runs in Node and drives the browser from outside the page.
    files: ['e2e/**/*.ts', '*.config.ts'],
    languageOptions: { globals: globals.node },
  },
  {
    // The bridge is the page's only way to the core, and the command layer its only user:
    // screens, stores and widgets go through the command layer, so that every command
    // name is written in one place.
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/bridge/**', 'src/commands/**', 'src/**/*.test.{ts,tsx}'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              regex: '(^|/)bridge(/|$)',
              message: 'Call the core through src/commands, not through the bridge.',
            },
          ],
        },
      ],
    },
  },
);
