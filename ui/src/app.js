// The bundle's entry: the core first, then the tabs in route order, then the shell.
import './core.js';
import './tabs.js';
import { initApp } from './shell.js';

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => initApp());
else initApp();
