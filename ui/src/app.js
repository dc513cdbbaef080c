// The bundle's entry: the core first, then the messenger's model (loaded from
// storage once, before any tab), then the tabs in route order, then the shell.
import './core.js';
import './modules/chat-model.js';
import './tabs.js';
import { initApp } from './shell.js';

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => initApp());
else initApp();
