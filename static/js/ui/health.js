// The banner of a damaged journal file: shown at start and after a request
// the server could not complete, with the offer to restore the newest good
// backup (the damaged file is kept beside it).
import { $, h, fill } from '../core/dom.js';
import { api } from '../core/api.js';
import { loadAccounts, loadTags } from '../core/store.js';
import { showMsg, reportError } from './toast.js';
import { confirmAction } from './confirm.js';

let checking = null;

async function restore(name, banner) {
  const ok = await confirmAction(`Restore ${name}?`,
    'The damaged journal file is set aside (kept, never deleted) and the journal is brought back from this backup. Changes made after it are not in it.',
    'Restore');
  if (!ok) return;
  const msg = $('#health-msg');
  showMsg(msg, `Restoring ${name}…`, 'info');
  for (const b of banner.querySelectorAll('button')) b.disabled = true;
  try {
    const r = await api('/api/health/restore', { method: 'POST', json: { name } });
    await Promise.all([loadAccounts(), loadTags()]);
    fill(banner, h('p', null, `The journal was restored from ${r.restored_from}. The damaged file is kept as data/${r.damaged_file}.`));
    banner.className = 'health-banner restored';
  } catch (err) {
    reportError(msg, err);
    for (const b of banner.querySelectorAll('button')) b.disabled = false;
  }
}

function show(health) {
  const banner = $('#health-banner');
  if (health.journal !== 'damaged') {
    if (!banner.classList.contains('restored')) banner.hidden = true;
    return;
  }
  const good = health.last_good_backup;
  fill(banner,
    h('p', null, h('strong', null, 'The journal file is damaged. '),
      'Saving may fail and figures may be wrong until it is restored. No backup is written meanwhile, so the good ones stay.'),
    health.detail ? h('p', { class: 'small' }, `SQLite reports: ${health.detail}`) : null,
    good
      ? h('p', null, `Your backups are whole: the newest good one is ${good}. `,
        h('button', { type: 'button', id: 'health-restore', onclick: () => restore(good, banner) }, `Restore ${good}`))
      : h('p', null, 'There is no complete backup to restore from.'),
    h('div', { id: 'health-msg', class: 'msg', role: 'status' }));
  banner.className = 'health-banner';
  banner.hidden = false;
}

// Asks the server how the journal is; a failing check stays silent.
export function checkHealth() {
  checking ??= api('/api/health').then(show).catch(() => {}).finally(() => { checking = null; });
  return checking;
}

export function setupHealth() {
  // The server checks the file after a failed request; ask a moment later.
  window.addEventListener('kovra:server-failed', () => setTimeout(checkHealth, 500));
  checkHealth();
}
