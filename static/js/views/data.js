// Data: export and import, platform files, backups.
import * as exportImport from './data/export-import.js';
import * as platformImport from './data/platform-import.js';
import * as backups from './data/backups.js';

export function mount() {
  exportImport.mount();
  platformImport.mount();
  backups.mount();
}

export function load() {
  return Promise.all([platformImport.load(), backups.load()]);
}
