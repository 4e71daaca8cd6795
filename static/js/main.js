// Start-up of the page: mounts the views and starts the router. The table
// below is the tab order; core/router.js says how a view is added.
import { $ } from './core/dom.js';
import { loadAccounts, loadTags, state } from './core/store.js';
import { install, start } from './core/router.js';
import { toast } from './ui/toast.js';
import { setupShell } from './ui/shell.js';
import { setupViewer } from './ui/viewer.js';
import { setupShortcutsHelp } from './ui/shortcuts-help.js';
import { setupHealth } from './ui/health.js';
import { listenForPastedImages } from './trade-form/images.js';
import { mountFilterBar } from './ui/filter-bar.js';
import * as log from './views/log.js';
import * as journal from './views/journal.js';
import * as stats from './views/stats.js';
import * as reports from './views/reports.js';
import * as playbooks from './views/playbooks.js';
import * as curves from './views/curves.js';
import * as calendar from './views/calendar.js';
import * as score from './views/score.js';
import * as accounts from './views/accounts.js';
import * as data from './views/data.js';

const view = (m) => ({ mount: m.mount, load: m.load });

const ROUTES = [
  { name: 'log', title: 'Log', tip: 'Log a trade', ...view(log) },
  { name: 'journal', title: 'Journal', tip: 'Journal', ...view(journal) },
  { name: 'stats', title: 'Statistics', tip: 'Statistics', ...view(stats) },
  { name: 'reports', title: 'Reports', tip: 'Reports: results by instrument, weekday, hour, tag and more', ...view(reports) },
  { name: 'curves', title: 'Curves', tip: 'Curves', ...view(curves) },
  { name: 'calendar', title: 'Calendar', tip: 'Calendar', ...view(calendar) },
  { name: 'score', title: 'Score', tip: 'Score', ...view(score) },
  { name: 'accounts', title: 'Accounts', tip: 'Accounts', ...view(accounts) },
  { name: 'data', title: 'Data', tip: 'Data', ...view(data) },
  // Last, so that the earlier views keep their shortcuts.
  { name: 'playbooks', title: 'Playbooks', tip: 'Playbooks: your setups, their criteria and mistakes', ...view(playbooks) },
];

async function main() {
  const routes = install(ROUTES);
  setupShell();
  setupShortcutsHelp(routes);
  setupViewer();
  setupHealth();
  listenForPastedImages();
  for (const r of ROUTES) r.mount?.();
  mountFilterBar();
  try {
    await loadAccounts();
  } catch (err) {
    toast(err.message, 'error');
  }
  loadTags();
  start();
  if (state.view === 'log') $('#log-form-host input[name=date]')?.focus();
}

main();
