import { $ } from '../core/dom.js';

export function confirmAction(title, text, okLabel = 'Delete') {
  const dlg = $('#confirm-dialog');
  $('#confirm-title').textContent = title;
  $('#confirm-text').textContent = text;
  $('#confirm-ok').textContent = okLabel;
  return new Promise((resolve) => {
    const done = (value) => {
      dlg.removeEventListener('close', onClose);
      $('#confirm-ok').onclick = null;
      $('#confirm-cancel').onclick = null;
      if (dlg.open) dlg.close();
      resolve(value);
    };
    const onClose = () => done(false);
    dlg.addEventListener('close', onClose);
    $('#confirm-ok').onclick = () => done(true);
    $('#confirm-cancel').onclick = () => done(false);
    dlg.showModal();
    $('#confirm-cancel').focus();
  });
}
