// The backups: their list, a check of one, a restore of one or of a file.
import { $, $$, h, fill } from '../../core/dom.js';
import { bytesText, plain } from '../../core/format.js';
import { api } from '../../core/api.js';
import { loadAccounts, loadTags, accountName } from '../../core/store.js';
import { showMsg, reportError, guarded } from '../../ui/toast.js';
import { confirmAction } from '../../ui/confirm.js';

// "2026-03-02T09:31:05.123456" (the document's own time) as a local date-time.
const backupTime = (b) => (b.exported_at ? b.exported_at.replace('T', ' ').replace(/\.\d+$/, '') : b.modified);

const backups = { journalEmpty: true };

// The last backup's and the last copy's outcome, told while they fail.
function showAttempts(health, mirror) {
  const last = health.last_backup;
  showMsg($('#backups-last'), last && last.failed
    ? `The last backup failed (${last.at.replace('T', ' ').replace(/\.\d+$/, '')}): ${last.reason}. It is tried again every minute.`
    : '', 'error');
  const folder = $('#mirror-folder');
  if (document.activeElement !== folder) folder.value = mirror.folder;
  const copy = mirror.last_mirror;
  if (!mirror.folder) showMsg($('#mirror-msg'), '');
  else if (copy && copy.failed) showMsg($('#mirror-msg'), `The copy to the second folder failed: ${copy.reason}. The backups in data/backups still run.`, 'error');
  else if (copy) showMsg($('#mirror-msg'), `Backups are also copied to ${mirror.folder}; the last copy was read back whole.`, 'ok');
  else showMsg($('#mirror-msg'), `Backups are also copied to ${mirror.folder} from the next one on.`, 'info');
}

async function saveMirror() {
  const msg = $('#mirror-msg');
  try {
    const r = await api('/api/backups/mirror', { method: 'PUT', json: { folder: $('#mirror-folder').value } });
    $('#mirror-folder').value = r.folder;
    showMsg(msg, r.folder ? `Backups are also copied to ${r.folder} from the next one on.` : 'No second backup folder.', r.folder ? 'info' : 'ok');
  } catch (err) {
    reportError(msg, err);
  }
}

async function loadBackups() {
  const [data, health, mirror] = await Promise.all([api('/api/backups'), api('/api/health'), api('/api/backups/mirror')]);
  showAttempts(health, mirror);
  backups.journalEmpty = data.journal_empty;
  $('#backups-disk').textContent =
    `Backups take ${bytesText(data.total_bytes)}; ${bytesText(data.free_bytes)} are free on this disk.`;
  const space = $('#backups-space');
  if (data.low_space) {
    showMsg(space, `The disk is nearly full: the next backup (about ${bytesText(data.next_backup_bytes)}) would leave less than 1 GB free. Backups still run, but free some space soon.`, 'warn');
  } else {
    showMsg(space, '');
  }
  showMsg($('#backups-mode'), !data.journal_empty
    ? 'This journal is not empty: a restore merges the file into it. Records already present are kept as they are, only new ones are added, and the active account stays.'
    : 'This journal is empty (no trades yet): a restore brings back the file exactly, its accounts in place of the empty ones and its active account active again.', 'info');
  const body = $('#backups-list');
  if (!data.backups.length) {
    fill(body, h('tr', null, h('td', { colspan: 7, class: 'empty' }, 'No backups yet: the first one is written after the first change.')));
    return;
  }
  fill(body, data.backups.map((b) => h('tr', { dataset: { name: b.name } },
    h('td', null, backupTime(b)),
    h('td', null, h('code', null, b.name)),
    h('td', { class: 'num' }, bytesText(b.size)),
    h('td', { class: 'num' }, plain(b.trades)),
    h('td', { class: 'num' }, plain(b.accounts)),
    h('td', { class: b.complete ? '' : 'incomplete' }, b.complete ? 'Complete' : 'Incomplete'),
    h('td', null, h('div', { class: 'row-actions' },
      h('button', { type: 'button', class: 'ghost small', dataset: { act: 'verify' }, onclick: () => verifyBackup(b.name) }, 'Check'),
      h('button', { type: 'button', class: 'small', dataset: { act: 'restore' }, disabled: !b.complete, onclick: () => restoreBackup(b.name) }, 'Restore'))))));
}

function backupsBusy(busy) {
  for (const b of $$('#backups-card button')) b.disabled = busy;
}

async function verifyBackup(name) {
  const msg = $('#backups-msg');
  const list = $('#backups-problems');
  list.hidden = true;
  showMsg(msg, `Checking ${name}…`, 'info');
  backupsBusy(true);
  try {
    const r = await api(`/api/backups/${encodeURIComponent(name)}/verify`, { method: 'POST' });
    const missing = r.images_without_data
      ? ` ${r.images_without_data} screenshot(s) were already missing from the journal when it was backed up.` : '';
    if (r.ok) {
      showMsg(msg, `${name} is intact: ${plain(r.trades)} trades, ${plain(r.accounts)} accounts and ${plain(r.images)} screenshots read whole.${missing}`, 'ok');
    } else {
      showMsg(msg, `${name} has problems:`, 'error');
      fill(list, r.problems.map((p) => h('li', null, p)));
      list.hidden = false;
    }
  } catch (err) {
    reportError(msg, err);
  } finally {
    backupsBusy(false);
    await loadBackups().catch(() => {});
  }
}

function restoreWarning(what) {
  return !backups.journalEmpty
    ? [`Merge ${what} into this journal?`, 'This journal is not empty, so the file is merged by identifier: accounts and trades already here are kept exactly as they are and only new ones are added. The active account does not change.', 'Merge']
    : [`Restore ${what}?`, 'This journal is empty (no trades yet). Its empty accounts are replaced by the accounts of the file, with all their trades and screenshots, and the file\'s active account becomes active again.', 'Restore'];
}

async function runRestore(what, request) {
  await loadBackups().catch(() => {});
  const [title, text, ok] = restoreWarning(what);
  if (!(await confirmAction(title, text, ok))) return;
  const msg = $('#backups-msg');
  $('#backups-problems').hidden = true;
  showMsg(msg, `Restoring ${what}…`, 'info');
  backupsBusy(true);
  try {
    const r = await request();
    await Promise.all([loadAccounts(), loadTags()]);
    const active = accountName(r.active_account_id);
    showMsg(msg, r.replaced
      ? `Restored ${what}: ${plain(r.imported)} trades in ${plain(r.accounts_imported)} accounts; the active account is ${active}.`
      : `Merged ${what}: ${plain(r.imported)} trades and ${plain(r.accounts_imported)} accounts added, ${plain(r.skipped)} trades already present, ${plain(r.rejected)} rejected.`, 'ok');
  } catch (err) {
    reportError(msg, err);
  } finally {
    backupsBusy(false);
    await loadBackups().catch(() => {});
  }
}

function restoreBackup(name) {
  return runRestore(name, () => api(`/api/backups/${encodeURIComponent(name)}/restore`, { method: 'POST' }));
}

export function mount() {
  $('#mirror-form').addEventListener('submit', (e) => {
    e.preventDefault();
    saveMirror();
  });
  $('#restore-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const file = $('#restore-file').files[0];
    if (!file) { showMsg($('#backups-msg'), 'Choose a .kovra file first.'); return; }
    runRestore(file.name, () => {
      const fd = new FormData();
      fd.append('file', file, file.name);
      return api('/api/restore', { method: 'POST', form: fd });
    });
  });
}

export const load = guarded('#backups-msg', loadBackups);
