// The apps tab: a tool panel, from its row of the tool tab table. Its own module
// keeps the seam where a build can put another apps tab in its place.
import { toolTabRenderer } from './tool-tabs.js';

export const renderApps = toolTabRenderer('apps');
