// The journal's export (a download) and the import of a .kovra file.
import { $, h, fill } from '../../core/dom.js';
import { plain } from '../../core/format.js';
import { sendWithProgress } from '../../core/api.js';
import { loadAccounts, loadTags } from '../../core/store.js';
import { showMsg, reportError } from '../../ui/toast.js';

// The export is left to the browser's own download (or the window's, which
// asks where to save it): it streams to disk however large the journal is,
// where fetching it into the page first would hold every screenshot of the
// journal in the page's memory at once.
function downloadExport() {
  showMsg($('#export-msg'), 'Export started: kovra_export.kovra is being saved by your browser (in the window, you choose where).', 'ok');
}

export function mount() {
  $('#export-link').addEventListener('click', downloadExport);
  const form = $('#import-form');
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const msg = $('#import-msg');
    const result = $('#import-result');
    showMsg(msg, '');
    result.hidden = true;
    const file = $('#import-file').files[0];
    if (!file) { showMsg(msg, 'Choose a .kovra file first.'); return; }
    const fd = new FormData();
    fd.append('file', file, file.name);
    const button = $('#import-button');
    button.disabled = true;
    try {
      const r = await sendWithProgress('/api/import', { form: fd, host: $('#import-progress'), busyText: 'Importing…' });
      showMsg(msg, `Import of ${file.name} finished.`, 'ok');
      const item = (label, key) => [h('dt', null, label), h('dd', { dataset: { key } }, plain(r[key]))];
      fill(result,
        item('Trades imported', 'imported'), item('Trades skipped (already present)', 'skipped'),
        item('Trades rejected', 'rejected'), item('Accounts imported', 'accounts_imported'),
        item('Accounts skipped (already present)', 'accounts_skipped'));
      result.hidden = false;
      await Promise.all([loadAccounts(), loadTags()]);
    } catch (err) {
      reportError(msg, err);
    } finally {
      button.disabled = false;
    }
  });
}
