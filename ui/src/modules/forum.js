// The forum tab: a tool panel, from its row of the tool tab table. Its own module
// keeps the seam where a build can put another forum tab in its place.
import { toolTabRenderer } from './tool-tabs.js';

export const renderForum = toolTabRenderer('forum');
