// The bundle's entry: the core first, then the tabs in route order, then the shell.
import './core.js';
import './modules/home.js';
import './modules/chat.js';
import './modules/forum.js';
import './modules/files.js';
import './modules/apps.js';
import './modules/network.js';
import './modules/identity.js';
import './modules/devtools.js';
import './modules/settings.js';
import { initApp } from './shell.js';

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => initApp());
else initApp();
